/*
 * Declares the binary layout of the package manager's interfaces so the installer can call them
 * through raw pointers. The virtual functions of each interface, in order, form the table the
 * component's objects carry. HResult and failed() read each call's outcome. InterfaceId maps an
 * interface struct to the Guid passed to QueryInterface. Generic interfaces are templates whose
 * instances each get their own id, and the enums and InstallProgress mirror the values and the
 * record the component passes.
 */
#pragma once
// Our own declarations of the Windows Package Manager's Windows Runtime interfaces
// (Microsoft.Management.Deployment) and of the Windows.Foundation interfaces the installer
// uses. Each interface lists its methods as pure virtual functions in the metadata's order and
// declares no destructor, so its table of functions is the one the component expects. Members
// the installer never calls keep their slot with untyped arguments.
#include <cstdint>

#if defined(_WIN32)
// Windows Runtime methods use the stdcall convention, which only changes anything on 32-bit x86;
// elsewhere the macro expands to nothing so the declarations still compile.
#define QM_ABI __stdcall
#else
#define QM_ABI
#endif

namespace qm::install::abi {

using HResult = std::int32_t;
using Boolean = std::uint8_t;  // the Windows Runtime's one-byte boolean

// Success codes are zero or positive, so kFalse, which is 1, counts as success for failed().
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
// Written as unsigned hex and cast, these codes have the top bit set and become negative in the
// signed 32-bit type, which is what failed() tests.
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kClassNotRegistered = static_cast<HResult>(0x80040154u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kUnexpected = static_cast<HResult>(0x8000FFFFu);

// Looks only at the sign: 0x80004005u cast to HResult is negative, so kFail fails, while kOk and
// kFalse do not.
inline bool failed(HResult status) { return status < 0; }

// Four fields totalling 16 bytes with no padding, the system's GUID layout, so a reference to it
// can be passed where the component expects an id.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  // Compares all four fields, data4 element by element.
  friend bool operator==(const Guid&, const Guid&) = default;
};

// A Windows Runtime string handle; made and read only through runtime.h.
struct HStringHeader;
using HString = HStringHeader*;

// Every interface below begins with these three slots in this order; by COM rule, an interface
// handed out by QueryInterface already carries a reference that the caller must Release.
struct Unknown {
  virtual HResult QM_ABI QueryInterface(const Guid& iid, void** object) = 0;
  virtual std::uint32_t QM_ABI AddRef() = 0;
  virtual std::uint32_t QM_ABI Release() = 0;
};

// Adds three slots after Unknown's three, so the methods of each runtime interface start at the
// seventh slot.
struct Inspectable : Unknown {
  // By COM rule the caller frees the returned id array with CoTaskMemFree.
  virtual HResult QM_ABI GetIids(std::uint32_t* count, Guid** iids) = 0;
  virtual HResult QM_ABI GetRuntimeClassName(HString* name) = 0;
  virtual HResult QM_ABI GetTrustLevel(std::int32_t* level) = 0;
};

// IMarshal, through which the progress handler hands itself to other threads unchanged.
struct Marshal : Unknown {
  virtual HResult QM_ABI GetUnmarshalClass(const Guid& iid, void* object, std::uint32_t dest_context,
                                           void* dest_context_data, std::uint32_t flags, Guid* clsid) = 0;
  virtual HResult QM_ABI GetMarshalSizeMax(const Guid& iid, void* object, std::uint32_t dest_context,
                                           void* dest_context_data, std::uint32_t flags, std::uint32_t* size) = 0;
  // Streams and context data stay void*, because only each slot's position and each argument's
  // size affect the call.
  virtual HResult QM_ABI MarshalInterface(void* stream, const Guid& iid, void* object, std::uint32_t dest_context,
                                          void* dest_context_data, std::uint32_t flags) = 0;
  virtual HResult QM_ABI UnmarshalInterface(void* stream, const Guid& iid, void** object) = 0;
  virtual HResult QM_ABI ReleaseMarshalData(void* stream) = 0;
  virtual HResult QM_ABI DisconnectObject(std::uint32_t reserved) = 0;
};

// ---- Windows.Foundation --------------------------------------------------------------------

enum class AsyncStatus : std::int32_t { kStarted = 0, kCompleted = 1, kCanceled = 2, kError = 3 };

// Reached by QueryInterface on an operation with kIidAsyncInfo; get_ErrorCode gives the failure
// code once get_Status reports kError.
struct AsyncInfo : Inspectable {
  virtual HResult QM_ABI get_Id(std::uint32_t* id) = 0;
  virtual HResult QM_ABI get_Status(AsyncStatus* status) = 0;
  virtual HResult QM_ABI get_ErrorCode(HResult* code) = 0;
  virtual HResult QM_ABI Cancel() = 0;
  virtual HResult QM_ABI Close() = 0;
};

// One template stands for every IAsyncOperation instance, because their tables differ only in the
// result type; each instance still needs its own id, given below.
template <typename Result>
struct AsyncOperation : Inspectable {
  virtual HResult QM_ABI put_Completed(void* handler) = 0;
  virtual HResult QM_ABI get_Completed(void** handler) = 0;
  // By Windows Runtime rule, results are read only after completion and come back with a reference
  // the caller releases.
  virtual HResult QM_ABI GetResults(Result** results) = 0;
};

// Twelve slots after Inspectable's six, in the order of IVector; the filter list of
// FindPackagesOptions is read as this vector.
template <typename Element>
struct Vector : Inspectable {
  virtual HResult QM_ABI GetAt(std::uint32_t index, Element** item) = 0;
  virtual HResult QM_ABI get_Size(std::uint32_t* size) = 0;
  virtual HResult QM_ABI GetView(void** view) = 0;
  // Boolean is one byte; a wider type here would misread the found flag.
  virtual HResult QM_ABI IndexOf(Element* item, std::uint32_t* index, Boolean* found) = 0;
  virtual HResult QM_ABI SetAt(std::uint32_t index, Element* item) = 0;
  virtual HResult QM_ABI InsertAt(std::uint32_t index, Element* item) = 0;
  virtual HResult QM_ABI RemoveAt(std::uint32_t index) = 0;
  virtual HResult QM_ABI Append(Element* item) = 0;
  virtual HResult QM_ABI RemoveAtEnd() = 0;
  virtual HResult QM_ABI Clear() = 0;
  // Copies up to capacity items beginning at start and reports the count through actual; by
  // Windows Runtime rule, each copied pointer carries its own reference.
  virtual HResult QM_ABI GetMany(std::uint32_t start, std::uint32_t capacity, Element** items,
                                 std::uint32_t* actual) = 0;
  virtual HResult QM_ABI ReplaceAll(std::uint32_t count, Element** items) = 0;
};

// The read-only subset in four slots: Vector's readers minus GetView, in the same relative order.
template <typename Element>
struct VectorView : Inspectable {
  // By Windows Runtime rule an index at or past get_Size fails, so the size is read first.
  virtual HResult QM_ABI GetAt(std::uint32_t index, Element** item) = 0;
  virtual HResult QM_ABI get_Size(std::uint32_t* size) = 0;
  virtual HResult QM_ABI IndexOf(Element* item, std::uint32_t* index, Boolean* found) = 0;
  virtual HResult QM_ABI GetMany(std::uint32_t start, std::uint32_t capacity, Element** items,
                                 std::uint32_t* actual) = 0;
};

// ---- Microsoft.Management.Deployment -------------------------------------------------------

enum class LocalPackageCatalog : std::int32_t { kInstalledPackages = 0 };
// Only the values used are declared; the numbers are the component's own and must not be
// renumbered, which is why kPackageFamilyName sits at 6.
enum class PackageMatchField : std::int32_t { kId = 1, kName = 2, kPackageFamilyName = 6 };
enum class PackageFieldMatchOption : std::int32_t { kEqualsCaseInsensitive = 1 };
// These enums travel by value through the put_ slots as 32-bit integers, the same width as the
// component's.
enum class PackageInstallMode : std::int32_t { kSilent = 1 };
enum class PackageInstallScope : std::int32_t { kUser = 1 };
// Ok (0) is the only value the installer tells apart, for all three result statuses.
inline constexpr std::int32_t kStatusOk = 0;

// The named values of the State field in a progress report.
enum class PackageInstallProgressState : std::int32_t {
  kQueued = 0,
  kDownloading = 1,
  kInstalling = 2,
  kPostInstall = 3,
  kFinished = 4,
};

// The package manager's progress report, 40 bytes.
struct InstallProgress {
  // Four bytes of enum, then four bytes of padding so the 64-bit fields fall on an 8-byte
  // boundary: 4 + 4 + 8 * 4 = 40.
  PackageInstallProgressState State;
  std::uint64_t BytesDownloaded;
  std::uint64_t BytesRequired;
  double DownloadProgress;
  double InstallationProgress;
};
// Guards that layout: a packing change would shift every field after State and garble each report
// that Invoke receives by value.
static_assert(sizeof(InstallProgress) == 40);

struct CatalogPackage : Inspectable {
  // By Windows Runtime rule, an HString written to an out argument belongs to the caller, who
  // frees it.
  virtual HResult QM_ABI get_Id(HString* value) = 0;
  virtual HResult QM_ABI get_Name(HString* value) = 0;
  virtual HResult QM_ABI get_InstalledVersion(void** value) = 0;
  virtual HResult QM_ABI get_AvailableVersions(void** value) = 0;
  virtual HResult QM_ABI get_DefaultInstallVersion(void** value) = 0;
  virtual HResult QM_ABI GetPackageVersionInfo(void* version_key, void** value) = 0;
  // One byte, nonzero for true.
  virtual HResult QM_ABI get_IsUpdateAvailable(Boolean* value) = 0;
};

struct MatchResult : Inspectable {
  // Returns a referenced package that the caller releases.
  virtual HResult QM_ABI get_CatalogPackage(CatalogPackage** value) = 0;
  virtual HResult QM_ABI get_MatchCriteria(void** value) = 0;
};

// A filter is built by setting Field, Option and Value through the put_ slots; by Windows Runtime
// rule an in-string is not taken over by the callee, so the caller still frees it.
struct PackageMatchFilter : Inspectable {
  virtual HResult QM_ABI get_Option(PackageFieldMatchOption* value) = 0;
  virtual HResult QM_ABI put_Option(PackageFieldMatchOption value) = 0;
  virtual HResult QM_ABI get_Field(PackageMatchField* value) = 0;
  virtual HResult QM_ABI put_Field(PackageMatchField value) = 0;
  virtual HResult QM_ABI get_Value(HString* value) = 0;
  virtual HResult QM_ABI put_Value(HString value) = 0;
};

using MatchFilterVector = Vector<PackageMatchFilter>;
using MatchResultView = VectorView<MatchResult>;

struct FindPackagesOptions : Inspectable {
  virtual HResult QM_ABI get_Selectors(void** value) = 0;
  // The one typed collection on the options; ResultLimit caps how many matches come back.
  virtual HResult QM_ABI get_Filters(MatchFilterVector** value) = 0;
  virtual HResult QM_ABI get_ResultLimit(std::uint32_t* value) = 0;
  virtual HResult QM_ABI put_ResultLimit(std::uint32_t value) = 0;
};

struct FindPackagesResult : Inspectable {
  // A plain 32-bit status to be compared with kStatusOk; WasLimitExceeded tells whether more
  // matches existed than the limit let through.
  virtual HResult QM_ABI get_Status(std::int32_t* value) = 0;
  virtual HResult QM_ABI get_Matches(MatchResultView** value) = 0;
  virtual HResult QM_ABI get_WasLimitExceeded(Boolean* value) = 0;
};

using FindPackagesOperation = AsyncOperation<FindPackagesResult>;

// Packages are searched only here, and a catalog comes only from ConnectResult, so a reference
// must be connected before any search.
struct PackageCatalog : Inspectable {
  virtual HResult QM_ABI get_IsComposite(Boolean* value) = 0;
  virtual HResult QM_ABI get_Info(void** value) = 0;
  // FindPackages waits for the result, while FindPackagesAsync returns an operation; both take the
  // same options.
  virtual HResult QM_ABI FindPackagesAsync(FindPackagesOptions* options, FindPackagesOperation** operation) = 0;
  virtual HResult QM_ABI FindPackages(FindPackagesOptions* options, FindPackagesResult** result) = 0;
};

struct ConnectResult : Inspectable {
  // Compared with kStatusOk before get_PackageCatalog is read.
  virtual HResult QM_ABI get_Status(std::int32_t* value) = 0;
  virtual HResult QM_ABI get_PackageCatalog(PackageCatalog** value) = 0;
};

using ConnectOperation = AsyncOperation<ConnectResult>;

// A reference is not yet a catalog: Connect or ConnectAsync yields a ConnectResult that holds one.
struct PackageCatalogReference : Inspectable {
  virtual HResult QM_ABI get_IsComposite(Boolean* value) = 0;
  virtual HResult QM_ABI get_Info(void** value) = 0;
  virtual HResult QM_ABI ConnectAsync(ConnectOperation** operation) = 0;
  virtual HResult QM_ABI Connect(ConnectResult** result) = 0;
};

// A later interface of the same reference object, reached by QueryInterface with its own id;
// objects that lack it answer with a failure such as kNoInterface.
struct PackageCatalogReference3 : Inspectable {
  virtual HResult QM_ABI get_SourceAgreements(void** value) = 0;
  virtual HResult QM_ABI get_AcceptSourceAgreements(Boolean* value) = 0;
  virtual HResult QM_ABI put_AcceptSourceAgreements(Boolean value) = 0;
};

// Eighteen slots of property pairs, each getter before its setter.
struct InstallOptions : Inspectable {
  virtual HResult QM_ABI get_PackageVersionId(void** value) = 0;
  virtual HResult QM_ABI put_PackageVersionId(void* value) = 0;
  virtual HResult QM_ABI get_PreferredInstallLocation(HString* value) = 0;
  virtual HResult QM_ABI put_PreferredInstallLocation(HString value) = 0;
  virtual HResult QM_ABI get_PackageInstallScope(PackageInstallScope* value) = 0;
  // Scope and mode go in as 32-bit enums with the values declared above.
  virtual HResult QM_ABI put_PackageInstallScope(PackageInstallScope value) = 0;
  virtual HResult QM_ABI get_PackageInstallMode(PackageInstallMode* value) = 0;
  virtual HResult QM_ABI put_PackageInstallMode(PackageInstallMode value) = 0;
  virtual HResult QM_ABI get_LogOutputPath(HString* value) = 0;
  virtual HResult QM_ABI put_LogOutputPath(HString value) = 0;
  virtual HResult QM_ABI get_AllowHashMismatch(Boolean* value) = 0;
  virtual HResult QM_ABI put_AllowHashMismatch(Boolean value) = 0;
  virtual HResult QM_ABI get_ReplacementInstallerArguments(HString* value) = 0;
  virtual HResult QM_ABI put_ReplacementInstallerArguments(HString value) = 0;
  virtual HResult QM_ABI get_CorrelationData(HString* value) = 0;
  virtual HResult QM_ABI put_CorrelationData(HString value) = 0;
  virtual HResult QM_ABI get_AdditionalPackageCatalogArguments(HString* value) = 0;
  virtual HResult QM_ABI put_AdditionalPackageCatalogArguments(HString value) = 0;
};

// Force and the agreement flags live on later interfaces of the same options object, each queried
// separately by its own id.
struct InstallOptions4 : Inspectable {
  virtual HResult QM_ABI get_Force(Boolean* value) = 0;
  virtual HResult QM_ABI put_Force(Boolean value) = 0;
};

struct InstallOptions5 : Inspectable {
  virtual HResult QM_ABI get_AdditionalInstallerArguments(HString* value) = 0;
  virtual HResult QM_ABI put_AdditionalInstallerArguments(HString value) = 0;
  virtual HResult QM_ABI get_AcceptPackageAgreements(Boolean* value) = 0;
  virtual HResult QM_ABI put_AcceptPackageAgreements(Boolean value) = 0;
  virtual HResult QM_ABI get_BypassIsStoreClientBlockedPolicyCheck(Boolean* value) = 0;
  virtual HResult QM_ABI put_BypassIsStoreClientBlockedPolicyCheck(Boolean value) = 0;
};

struct InstallResult : Inspectable {
  virtual HResult QM_ABI get_CorrelationData(HString* value) = 0;
  virtual HResult QM_ABI get_RebootRequired(Boolean* value) = 0;
  virtual HResult QM_ABI get_Status(std::int32_t* value) = 0;
  // Carries an HResult that explains a status other than kStatusOk; RebootRequired is a one-byte
  // flag.
  virtual HResult QM_ABI get_ExtendedErrorCode(HResult* value) = 0;
};

// Declared ahead because the handler's Invoke takes an InstallOperation pointer before that
// interface is defined.
struct InstallOperation;

// AsyncOperationProgressHandler<InstallResult, InstallProgress>: a delegate, so it derives
// from IUnknown only. The report is passed by value as the metadata says.
struct InstallProgressHandlerAbi : Unknown {
  virtual HResult QM_ABI Invoke(InstallOperation* operation, InstallProgress report) = 0;
};

// IAsyncOperationWithProgress<InstallResult, InstallProgress>.
struct InstallOperation : Inspectable {
  // Progress slots come before the completion slots here, so this cannot reuse the AsyncOperation
  // template; it takes the typed handler above.
  virtual HResult QM_ABI put_Progress(InstallProgressHandlerAbi* handler) = 0;
  virtual HResult QM_ABI get_Progress(InstallProgressHandlerAbi** handler) = 0;
  virtual HResult QM_ABI put_Completed(void* handler) = 0;
  virtual HResult QM_ABI get_Completed(void** handler) = 0;
  // Read after completion; yields an InstallResult that the caller releases.
  virtual HResult QM_ABI GetResults(InstallResult** results) = 0;
};

// The entry point: catalog references come from its Get slots, and installs start from
// InstallPackageAsync.
struct PackageManager : Inspectable {
  virtual HResult QM_ABI GetPackageCatalogs(void** value) = 0;
  // The predefined catalog is passed as a bare 32-bit value; no enum for it is declared here.
  virtual HResult QM_ABI GetPredefinedPackageCatalog(std::int32_t catalog, PackageCatalogReference** value) = 0;
  virtual HResult QM_ABI GetLocalPackageCatalog(LocalPackageCatalog catalog, PackageCatalogReference** value) = 0;
  virtual HResult QM_ABI GetPackageCatalogByName(HString name, PackageCatalogReference** value) = 0;
  virtual HResult QM_ABI CreateCompositePackageCatalog(void* options, PackageCatalogReference** value) = 0;
  // Takes a package found in a connected catalog and options built by the caller; the operation
  // comes back at once and reports through put_Progress.
  virtual HResult QM_ABI InstallPackageAsync(CatalogPackage* package, InstallOptions* options,
                                            InstallOperation** operation) = 0;
};

// ---- Interface and class ids ---------------------------------------------------------------

inline constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Each id must equal the component's exactly, or QueryInterface refuses the request.
inline constexpr Guid kIidInspectable{0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// These two have no InterfaceId entry below, so they can only be named directly.
inline constexpr Guid kIidAgileObject{0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr Guid kIidMarshal{0x00000003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid kIidAsyncInfo{0x00000036, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr Guid kIidCatalogPackage{0x7ACEAB52, 0x4735, 0x53D5, {0x8F, 0xD1, 0x8C, 0xF7, 0xF6, 0x48, 0x38, 0xDC}};
inline constexpr Guid kIidConnectResult{0x7E9BD693, 0x9A94, 0x5EC9, {0x8E, 0xAF, 0x70, 0xA8, 0x15, 0x6B, 0x87, 0x3D}};
inline constexpr Guid kIidFindPackagesOptions{0xA5270EDD, 0x7DA7, 0x57A3, {0xBA, 0xCE, 0xF2, 0x59, 0x35, 0x53, 0x56, 0x1F}};
inline constexpr Guid kIidFindPackagesResult{0x8760DC7A, 0xA46B, 0x5511, {0x99, 0x86, 0x82, 0x6F, 0x8B, 0x0A, 0x09, 0x41}};
inline constexpr Guid kIidInstallOptions{0x6EE9DB69, 0xAB48, 0x5E72, {0xA4, 0x74, 0x33, 0xA9, 0x24, 0xCD, 0x23, 0xB3}};
inline constexpr Guid kIidInstallOptions4{0x50E8D7AD, 0xC7C6, 0x5E78, {0xA7, 0x94, 0x83, 0xF5, 0xEF, 0x04, 0xF1, 0xB9}};
inline constexpr Guid kIidInstallOptions5{0xCDA16279, 0x1EBE, 0x58E4, {0xB9, 0x76, 0x6C, 0xC9, 0x4D, 0x89, 0x1D, 0xD9}};
inline constexpr Guid kIidInstallResult{0x0D00ED2D, 0x448B, 0x58C4, {0x8E, 0x12, 0x5B, 0xB8, 0x08, 0x84, 0x5F, 0xA5}};
inline constexpr Guid kIidMatchResult{0x5500B7AE, 0x25EB, 0x5CD4, {0x8F, 0xBB, 0x9D, 0x1C, 0xB2, 0x3B, 0x56, 0x96}};
inline constexpr Guid kIidPackageCatalog{0x036A0492, 0x9532, 0x54E2, {0x84, 0xA0, 0xB4, 0x41, 0x8E, 0x44, 0x03, 0xB4}};
inline constexpr Guid kIidPackageCatalogReference{0x84354608, 0x3C95, 0x55F0, {0x88, 0x36, 0x78, 0xAD, 0xA3, 0xD2, 0xC2, 0x03}};
inline constexpr Guid kIidPackageCatalogReference3{0x10FD6007, 0xDA3D, 0x529C, {0xA9, 0x17, 0x91, 0x38, 0xAA, 0xE3, 0x4C, 0x2E}};
inline constexpr Guid kIidPackageManager{0xB375E3B9, 0xF2E0, 0x5C93, {0x87, 0xA7, 0xB6, 0x74, 0x97, 0xF7, 0xE5, 0x93}};
inline constexpr Guid kIidPackageMatchFilter{0xD981ECA3, 0x4DE5, 0x5AD7, {0x96, 0x7A, 0x69, 0x8C, 0x7D, 0x60, 0xFC, 0x3B}};

// The generic interfaces' ids, and their instances (computed by the Windows Runtime's rule for
// parameterized interfaces; a test derives them again).
inline constexpr Guid kPiidAsyncOperation{0x9FC2B0BB, 0xE446, 0x44E2, {0xAA, 0x61, 0x9C, 0xAB, 0x8F, 0x63, 0x6A, 0xF2}};
// Bases for the instance ids below; by Windows Runtime rule they name no interface to query
// themselves.
inline constexpr Guid kPiidAsyncOperationWithProgress{0xB5D036D7, 0xE297, 0x498F, {0xBA, 0x60, 0x02, 0x89, 0xE7, 0x6E, 0x23, 0xDD}};
inline constexpr Guid kPiidAsyncOperationProgressHandler{0x55690902, 0x0AAB, 0x421A, {0x87, 0x78, 0xF8, 0xCE, 0x50, 0x26, 0xD7, 0x58}};
inline constexpr Guid kPiidVector{0x913337E9, 0x11A1, 0x4345, {0xA3, 0xA2, 0x4E, 0x7F, 0x95, 0x6E, 0x22, 0x2D}};
inline constexpr Guid kPiidVectorView{0xBBE1FA4C, 0xB0E3, 0x4583, {0xBA, 0xEF, 0x1F, 0x1B, 0x2E, 0x48, 0x3E, 0x56}};

// Ids of concrete instances: the progress handler and operation over InstallResult and
// InstallProgress, the two other operations, and the filter vector and match view.
inline constexpr Guid kIidInstallProgressHandler{0xDD4C40F3, 0x4D78, 0x5962, {0xA7, 0x5E, 0xAD, 0x28, 0x8B, 0x55, 0x6A, 0x38}};
inline constexpr Guid kIidInstallOperation{0x90DB1DB2, 0x4308, 0x5069, {0x9C, 0x0F, 0x57, 0xA2, 0xE9, 0x0C, 0x0D, 0xEB}};
inline constexpr Guid kIidConnectOperation{0x873AB7DC, 0xBA64, 0x55DA, {0x88, 0x50, 0x51, 0x55, 0x21, 0x22, 0x64, 0x8E}};
inline constexpr Guid kIidFindPackagesOperation{0xE1CFF218, 0x0B55, 0x58B5, {0xB3, 0x20, 0x14, 0x7B, 0x5A, 0xA8, 0x8E, 0x7E}};
inline constexpr Guid kIidMatchFilterVector{0xC7F2899B, 0xD2B8, 0x5EEA, {0xA4, 0xF2, 0xB6, 0x37, 0xD1, 0xB2, 0xB7, 0x92}};
inline constexpr Guid kIidMatchResultView{0x1D883FEA, 0x7C0B, 0x5F4B, {0xB3, 0xFA, 0x0C, 0xFD, 0x50, 0xD0, 0x9F, 0xAB}};

// Class ids of the classes the installer creates.
inline constexpr Guid kClsidPackageManager{0xC53A4F16, 0x787E, 0x42A4, {0xB3, 0x04, 0x29, 0xEF, 0xFB, 0x4B, 0xF5, 0x97}};
// Class ids name which objects to create, not which interface to query on them.
inline constexpr Guid kClsidFindPackagesOptions{0x572DED96, 0x9C60, 0x4526, {0x8F, 0x92, 0xEE, 0x7D, 0x91, 0xD3, 0x8C, 0x1A}};
inline constexpr Guid kClsidPackageMatchFilter{0xD02C9DAF, 0x99DC, 0x429C, {0xB5, 0x03, 0x4E, 0x50, 0x4E, 0x4A, 0xB0, 0x00}};
inline constexpr Guid kClsidInstallOptions{0x1095F097, 0xEB96, 0x453B, {0xB4, 0xE6, 0x16, 0x13, 0x63, 0x7F, 0x3B, 0x14}};

// Which id an interface is queried by.
template <typename Interface>
struct InterfaceId;
// Binds a reference to the id rather than a copy, so every use refers to the one inline constant.
#define QM_INTERFACE_ID(Type, id) \
  template <>                      \
  struct InterfaceId<Type> {       \
    static constexpr const Guid& value = id; \
  }
// The primary template is only declared, so asking for the id of a type without an entry fails to
// compile instead of yielding a wrong id.
QM_INTERFACE_ID(Unknown, kIidUnknown);
QM_INTERFACE_ID(Marshal, kIidMarshal);
QM_INTERFACE_ID(AsyncInfo, kIidAsyncInfo);
QM_INTERFACE_ID(CatalogPackage, kIidCatalogPackage);
QM_INTERFACE_ID(ConnectResult, kIidConnectResult);
QM_INTERFACE_ID(FindPackagesOptions, kIidFindPackagesOptions);
QM_INTERFACE_ID(FindPackagesResult, kIidFindPackagesResult);
QM_INTERFACE_ID(InstallOptions, kIidInstallOptions);
QM_INTERFACE_ID(InstallOptions4, kIidInstallOptions4);
QM_INTERFACE_ID(InstallOptions5, kIidInstallOptions5);
QM_INTERFACE_ID(InstallResult, kIidInstallResult);
QM_INTERFACE_ID(MatchResult, kIidMatchResult);
QM_INTERFACE_ID(PackageCatalog, kIidPackageCatalog);
QM_INTERFACE_ID(PackageCatalogReference, kIidPackageCatalogReference);
QM_INTERFACE_ID(PackageCatalogReference3, kIidPackageCatalogReference3);
QM_INTERFACE_ID(PackageManager, kIidPackageManager);
QM_INTERFACE_ID(PackageMatchFilter, kIidPackageMatchFilter);
QM_INTERFACE_ID(InstallProgressHandlerAbi, kIidInstallProgressHandler);
QM_INTERFACE_ID(InstallOperation, kIidInstallOperation);
// Aliases of one template still get separate entries, because ConnectOperation and
// FindPackagesOperation are distinct instances with different ids.
QM_INTERFACE_ID(ConnectOperation, kIidConnectOperation);
QM_INTERFACE_ID(FindPackagesOperation, kIidFindPackagesOperation);
QM_INTERFACE_ID(MatchFilterVector, kIidMatchFilterVector);
QM_INTERFACE_ID(MatchResultView, kIidMatchResultView);
#undef QM_INTERFACE_ID

}  // namespace qm::install::abi
