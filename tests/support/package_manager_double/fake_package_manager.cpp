#include "support/package_manager_double/fake_package_manager.h"

#include <algorithm>
#include <utility>

#include "common/ascii.h"
#include "install/com_ref.h"
#include "install/product.h"

namespace qm::install::fake {

namespace {

using abi::HResult;

// Gives each interface the text used in log entries and answer keys; only the specialisations
// below exist, so an Object whose first interface is not listed does not compile.
template <typename Interface>
struct Name;
#define QM_FAKE_NAME(Type, text)               \
  template <>                                  \
  struct Name<abi::Type> {                     \
    static constexpr const char* value = text; \
  }
QM_FAKE_NAME(PackageManager, "PackageManager");
QM_FAKE_NAME(PackageCatalogReference, "PackageCatalogReference");
QM_FAKE_NAME(PackageCatalogReference3, "PackageCatalogReference3");
QM_FAKE_NAME(ConnectOperation, "ConnectOperation");
QM_FAKE_NAME(FindPackagesOperation, "FindPackagesOperation");
QM_FAKE_NAME(InstallOperation, "InstallOperation");
QM_FAKE_NAME(AsyncInfo, "AsyncInfo");
QM_FAKE_NAME(ConnectResult, "ConnectResult");
QM_FAKE_NAME(PackageCatalog, "PackageCatalog");
QM_FAKE_NAME(FindPackagesOptions, "FindPackagesOptions");
QM_FAKE_NAME(PackageMatchFilter, "PackageMatchFilter");
QM_FAKE_NAME(MatchFilterVector, "MatchFilterVector");
QM_FAKE_NAME(FindPackagesResult, "FindPackagesResult");
QM_FAKE_NAME(MatchResultView, "MatchResultView");
QM_FAKE_NAME(MatchResult, "MatchResult");
QM_FAKE_NAME(CatalogPackage, "CatalogPackage");
QM_FAKE_NAME(InstallOptions, "InstallOptions");
QM_FAKE_NAME(InstallOptions4, "InstallOptions4");
QM_FAKE_NAME(InstallOptions5, "InstallOptions5");
QM_FAKE_NAME(InstallResult, "InstallResult");
#undef QM_FAKE_NAME

// Hands back a new object (one reference) through `out` as the answer to `call` says; the
// object is only made when it is handed back.
template <typename Interface, typename Make>
HResult hand_out(World& world, const std::string& call, Make&& make, Interface** out) {
  *out = nullptr;
  // A failed status or `no_object` leaves `*out` null and returns the status without calling
  // `make`, so no object is created or counted; a test can thereby script a success that yields no
  // object.
  Answer answer = world.answer(call);
  if (abi::failed(answer.status) || answer.no_object) return answer.status;
  *out = make();
  return answer.status;
}

// One fake object implementing `Interfaces`; the first is its default interface and its name.
template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  using Default = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  // Paired with object_destroyed in Release, so a test can check that every object made was also
  // released.
  explicit Object(World& world) : world_(world) { world_.object_created(); }

  // A null out-pointer fails with kPointer before `*object` is touched.
  HResult QM_ABI QueryInterface(const abi::Guid& iid, void** object) override {
    if (object == nullptr) return abi::kPointer;
    *object = nullptr;
    // The two base interfaces always succeed without asking the script and always return the first
    // interface's pointer, so both queries give the same address.
    if (iid == abi::kIidUnknown || iid == abi::kIidInspectable) {
      *object = static_cast<Default*>(this);
      AddRef();
      return abi::kOk;
    }
    HResult status = abi::kNoInterface;
    (try_interface<Interfaces>(iid, object, status) || ...);
    return status;
  }
  // The count is atomic because a reporter thread adds and drops references while the test thread
  // does too.
  std::uint32_t QM_ABI AddRef() override { return ++count_; }
  // The release entry is logged before the object is destroyed, and only when the last reference
  // goes.
  std::uint32_t QM_ABI Release() override {
    std::uint32_t left = --count_;
    if (left == 0) {
      world_.note(std::string("release ") + Name<Default>::value);
      world_.object_destroyed();
      delete this;
    }
    return left;
  }
  // These inspectable members, like every other member that returns kNotImplemented here, neither
  // log nor read the script.
  HResult QM_ABI GetIids(std::uint32_t*, abi::Guid**) override { return abi::kNotImplemented; }
  HResult QM_ABI GetRuntimeClassName(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI GetTrustLevel(std::int32_t*) override { return abi::kNotImplemented; }

 protected:
  // Protected so that objects are only destroyed by their last Release.
  virtual ~Object() = default;
  World& world() { return world_; }
  // The key is the first interface's name, a dot and the member, e.g. FakeSearch's "GetResults"
  // reads "FindPackagesOperation.GetResults".
  Answer answer(const char* member) {
    return world_.answer(std::string(Name<Default>::value) + "." + member);
  }
  // Logs and answers under one key, so the log entry and the scripted answer share a name.
  HResult call(const char* member) {
    world_.note(std::string(Name<Default>::value) + "." + member);
    return answer(member).status;
  }

 private:
  template <typename Interface>
  bool try_interface(const abi::Guid& iid, void** object, HResult& status) {
    // Returns true on a matching IID even when the scripted answer fails, so the fold stops and
    // `status` carries that failure out.
    if (!(iid == abi::InterfaceId<Interface>::value)) return false;
    // "query <Object>.<Interface>" answers for one kind of object, "query <Interface>" for all.
    Answer answer =
        world_.answer(std::string("query ") + Name<Default>::value + "." + Name<Interface>::value);
    // Asking the specific key first costs nothing when it is unscripted, since World::answer
    // counts calls only for scripted keys. Example: "query InstallOptions4" answers for every
    // object's query of that interface, while "query InstallOptions.InstallOptions5" answers only
    // for FakeOptions' query of InstallOptions5.
    if (!world_.has_answer(std::string("query ") + Name<Default>::value + "." + Name<Interface>::value)) {
      answer = world_.answer(std::string("query ") + Name<Interface>::value);
    }
    status = answer.status;
    // The pointer is set and a reference added only when the answer gives an object; otherwise
    // `*object` stays null.
    if (!abi::failed(answer.status) && !answer.no_object) {
      *object = static_cast<Interface*>(this);
      AddRef();
    }
    return true;
  }

  World& world_;
  // Starts at one: the reference of whoever created the object.
  std::atomic<std::uint32_t> count_{1};
};

// Carries only the id from its match; InstallPackageAsync reads it back by casting, so a package
// passed there must be one of these.
class FakePackage final : public Object<abi::CatalogPackage> {
 public:
  FakePackage(World& world, std::string id) : Object(world), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  HResult QM_ABI get_Id(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Name(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_InstalledVersion(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_AvailableVersions(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_DefaultInstallVersion(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI GetPackageVersionInfo(void*, void**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_IsUpdateAvailable(abi::Boolean*) override { return abi::kNotImplemented; }

 private:
  std::string id_;
};

class FakeMatch final : public Object<abi::MatchResult> {
 public:
  FakeMatch(World& world, std::string id) : Object(world), id_(std::move(id)) {}
  HResult QM_ABI get_CatalogPackage(abi::CatalogPackage** value) override {
    // Each call builds a new package, so two calls yield two distinct objects with the same id.
    return hand_out(
        world(), "MatchResult.get_CatalogPackage", [&] { return new FakePackage(world(), id_); }, value);
  }
  HResult QM_ABI get_MatchCriteria(void**) override { return abi::kNotImplemented; }

 private:
  std::string id_;
};

class FakeMatches final : public Object<abi::MatchResultView> {
 public:
  FakeMatches(World& world, std::vector<std::string> ids) : Object(world), ids_(std::move(ids)) {}
  HResult QM_ABI GetAt(std::uint32_t index, abi::MatchResult** item) override {
    // An index past the end fails before anything is logged or any answer is read.
    if (index >= ids_.size()) return static_cast<HResult>(0x8000000Bu);  // E_BOUNDS
    return hand_out(
        world(), "MatchResultView.GetAt", [&] { return new FakeMatch(world(), ids_[index]); }, item);
  }
  HResult QM_ABI get_Size(std::uint32_t* size) override {
    *size = static_cast<std::uint32_t>(ids_.size());
    return answer("get_Size").status;
  }
  HResult QM_ABI IndexOf(abi::MatchResult*, std::uint32_t*, abi::Boolean*) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI GetMany(std::uint32_t, std::uint32_t, abi::MatchResult**, std::uint32_t*) override {
    return abi::kNotImplemented;
  }

 private:
  std::vector<std::string> ids_;
};

class FakeSearchResult final : public Object<abi::FindPackagesResult> {
 public:
  FakeSearchResult(World& world, std::vector<std::string> ids) : Object(world), ids_(std::move(ids)) {}
  HResult QM_ABI get_Status(std::int32_t* value) override {
    *value = world().script().search_status;
    return answer("get_Status").status;
  }
  HResult QM_ABI get_Matches(abi::MatchResultView** value) override {
    return hand_out(
        world(), "FindPackagesResult.get_Matches", [&] { return new FakeMatches(world(), ids_); }, value);
  }
  HResult QM_ABI get_WasLimitExceeded(abi::Boolean*) override { return abi::kNotImplemented; }

 private:
  std::vector<std::string> ids_;
};

// An asynchronous operation whose status follows its script.
template <typename OperationInterface>
class FakeOperation : public Object<OperationInterface, abi::AsyncInfo> {
 public:
  using Base = Object<OperationInterface, abi::AsyncInfo>;
  // The script is copied, so each operation counts down its own `started_reads`.
  FakeOperation(World& world, OperationScript script) : Base(world), script_(script) {}

  HResult QM_ABI get_Id(std::uint32_t*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Status(abi::AsyncStatus* status) override {
    // A failed answer returns before still_running, so it does not use up a started read.
    HResult result = this->answer("get_Status").status;
    if (abi::failed(result)) return result;
    *status = still_running() ? abi::AsyncStatus::kStarted : script_.final_status;
    return result;
  }
  HResult QM_ABI get_ErrorCode(HResult*) override { return abi::kNotImplemented; }
  // Logs and returns the scripted status; the operation's reported status does not change.
  HResult QM_ABI Cancel() override { return this->call("Cancel"); }
  HResult QM_ABI Close() override { return abi::kNotImplemented; }

 protected:
  virtual bool reports_pending() { return false; }
  // The status for GetResults: an operation that did not complete reports its failure here.
  HResult results_status() {
    // A scripted failure for GetResults wins; otherwise a final status other than kCompleted is
    // turned into a failure, a cancelled code for kCanceled and another code for any other status.
    HResult status = this->answer("GetResults").status;
    if (!abi::failed(status) && script_.final_status != abi::AsyncStatus::kCompleted) {
      status = script_.final_status == abi::AsyncStatus::kCanceled
                   ? static_cast<HResult>(0x800704C7u)  // cancelled
                   : static_cast<HResult>(0x8A150008u);
    }
    return status;
  }

 private:
  // Each read while `started_reads` is positive consumes one; after that, subclasses may keep the
  // operation open.
  bool still_running() {
    if (script_.started_reads > 0) {
      --script_.started_reads;
      return true;
    }
    return reports_pending();
  }
  OperationScript script_;
};

class FakeCatalog final : public Object<abi::PackageCatalog> {
 public:
  // `local_` chooses which script pool this catalog searches: installed when true, available when
  // false.
  FakeCatalog(World& world, bool local) : Object(world), local_(local) {}
  HResult QM_ABI get_IsComposite(abi::Boolean*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Info(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI FindPackagesAsync(abi::FindPackagesOptions* options,
                                   abi::FindPackagesOperation** operation) override;
  HResult QM_ABI FindPackages(abi::FindPackagesOptions*, abi::FindPackagesResult**) override {
    return abi::kNotImplemented;
  }

 private:
  bool local_;
};

class FakeSearch final : public FakeOperation<abi::FindPackagesOperation> {
 public:
  FakeSearch(World& world, std::vector<std::string> ids)
      : FakeOperation(world, world.script().search), ids_(std::move(ids)) {}
  HResult QM_ABI put_Completed(void*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Completed(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI GetResults(abi::FindPackagesResult** results) override {
    *results = nullptr;
    // The same "FindPackagesOperation.GetResults" key is read here and again in hand_out, so both
    // reads count toward its `succeed_first`; with `succeed_first` 1, the read here passes and the
    // hand_out read gets the scripted answer.
    HResult status = results_status();
    if (abi::failed(status)) return status;
    return hand_out(
        world(), "FindPackagesOperation.GetResults", [&] { return new FakeSearchResult(world(), ids_); },
        results);
  }

 private:
  std::vector<std::string> ids_;
};

class FakeConnectResult final : public Object<abi::ConnectResult> {
 public:
  // Keeps the catalog kind from its reference so the catalog it hands out searches the matching
  // pool.
  FakeConnectResult(World& world, bool local) : Object(world), local_(local) {}
  HResult QM_ABI get_Status(std::int32_t* value) override {
    *value = world().script().connect_status;
    return answer("get_Status").status;
  }
  HResult QM_ABI get_PackageCatalog(abi::PackageCatalog** value) override {
    return hand_out(
        world(), "ConnectResult.get_PackageCatalog", [&] { return new FakeCatalog(world(), local_); }, value);
  }

 private:
  bool local_;
};

class FakeConnect final : public FakeOperation<abi::ConnectOperation> {
 public:
  // Takes the script's connect settings as they are when the connect starts.
  FakeConnect(World& world, bool local) : FakeOperation(world, world.script().connect), local_(local) {}
  HResult QM_ABI put_Completed(void*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Completed(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI GetResults(abi::ConnectResult** results) override {
    *results = nullptr;
    HResult status = results_status();
    if (abi::failed(status)) return status;
    return hand_out(
        world(), "ConnectOperation.GetResults", [&] { return new FakeConnectResult(world(), local_); },
        results);
  }

 private:
  bool local_;
};

class FakeReference final : public Object<abi::PackageCatalogReference, abi::PackageCatalogReference3> {
 public:
  FakeReference(World& world, bool local) : Object(world), local_(local) {}
  HResult QM_ABI get_IsComposite(abi::Boolean*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Info(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI ConnectAsync(abi::ConnectOperation** operation) override {
    // The call is logged before the answer is read, so it appears in the log even when it fails.
    world().note("PackageCatalogReference.ConnectAsync");
    return hand_out(
        world(), "PackageCatalogReference.ConnectAsync", [&] { return new FakeConnect(world(), local_); },
        operation);
  }
  HResult QM_ABI Connect(abi::ConnectResult**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_SourceAgreements(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_AcceptSourceAgreements(abi::Boolean*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_AcceptSourceAgreements(abi::Boolean value) override {
    // The flag is logged as a number, e.g. "PackageCatalogReference3.put_AcceptSourceAgreements
    // 1".
    world().note("PackageCatalogReference3.put_AcceptSourceAgreements " + std::to_string(value));
    return world().answer("PackageCatalogReference3.put_AcceptSourceAgreements").status;
  }

 private:
  bool local_;
};

// Records the field and value the client sets; the catalog search matches only `value_`.
class FakeFilter final : public Object<abi::PackageMatchFilter> {
 public:
  using Object::Object;
  HResult QM_ABI get_Option(abi::PackageFieldMatchOption*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_Option(abi::PackageFieldMatchOption value) override {
    return set("put_Option", static_cast<int>(value));
  }
  HResult QM_ABI get_Field(abi::PackageMatchField*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_Field(abi::PackageMatchField value) override {
    // The field is stored before the answer is read, so a failed put still changes it.
    field_ = value;
    return set("put_Field", static_cast<int>(value));
  }
  HResult QM_ABI get_Value(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_Value(abi::HString value) override {
    // Stored before the answer too; this value is what FindPackagesAsync compares against the
    // pool.
    value_ = string_text(value);
    world().note("PackageMatchFilter.put_Value " + value_);
    return answer("put_Value").status;
  }
  abi::PackageMatchField field() const { return field_; }
  const std::string& value() const { return value_; }

 private:
  HResult set(const char* member, int value) {
    world().note(std::string("PackageMatchFilter.") + member + " " + std::to_string(value));
    return answer(member).status;
  }
  abi::PackageMatchField field_{};
  std::string value_;
};

// Holds one reference to each appended filter and drops them all in its destructor.
class FakeFilters final : public Object<abi::MatchFilterVector> {
 public:
  using Object::Object;
  ~FakeFilters() override {
    for (auto* filter : filters_) filter->Release();
  }
  HResult QM_ABI GetAt(std::uint32_t, abi::PackageMatchFilter**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Size(std::uint32_t*) override { return abi::kNotImplemented; }
  HResult QM_ABI GetView(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI IndexOf(abi::PackageMatchFilter*, std::uint32_t*, abi::Boolean*) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI SetAt(std::uint32_t, abi::PackageMatchFilter*) override { return abi::kNotImplemented; }
  HResult QM_ABI InsertAt(std::uint32_t, abi::PackageMatchFilter*) override { return abi::kNotImplemented; }
  HResult QM_ABI RemoveAt(std::uint32_t) override { return abi::kNotImplemented; }
  HResult QM_ABI Append(abi::PackageMatchFilter* item) override {
    // On a failed answer the filter is neither kept nor referenced.
    HResult status = call("Append");
    if (abi::failed(status)) return status;
    item->AddRef();
    // The cast needs every appended item to be a FakeFilter, as created by World::create_instance.
    filters_.push_back(static_cast<FakeFilter*>(item));
    return status;
  }
  HResult QM_ABI RemoveAtEnd() override { return abi::kNotImplemented; }
  HResult QM_ABI Clear() override { return abi::kNotImplemented; }
  HResult QM_ABI GetMany(std::uint32_t, std::uint32_t, abi::PackageMatchFilter**, std::uint32_t*) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI ReplaceAll(std::uint32_t, abi::PackageMatchFilter**) override {
    return abi::kNotImplemented;
  }
  const std::vector<FakeFilter*>& filters() const { return filters_; }

 private:
  std::vector<FakeFilter*> filters_;
};

class FakeSearchOptions final : public Object<abi::FindPackagesOptions> {
 public:
  // The one filter vector is created here, and counted as an object, whether or not get_Filters is
  // ever called.
  explicit FakeSearchOptions(World& world) : Object(world), filters_(new FakeFilters(world)) {}
  ~FakeSearchOptions() override { filters_->Release(); }
  HResult QM_ABI get_Selectors(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Filters(abi::MatchFilterVector** value) override {
    return hand_out(
        world(), "FindPackagesOptions.get_Filters",
        [&] {
          // Each call hands out the same vector with one more reference, so filters appended
          // through any returned pointer show up in filters().
          filters_->AddRef();
          return filters_;
        },
        value);
  }
  HResult QM_ABI get_ResultLimit(std::uint32_t*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_ResultLimit(std::uint32_t) override { return abi::kNotImplemented; }
  const FakeFilters& filters() const { return *filters_; }

 private:
  FakeFilters* filters_;
};

HResult FakeCatalog::FindPackagesAsync(abi::FindPackagesOptions* options,
                                       abi::FindPackagesOperation** operation) {
  world().note("PackageCatalog.FindPackagesAsync");
  std::vector<std::string> ids;
  // The options must be a FakeSearchOptions. For each filter a case-insensitive hit in the pool
  // adds `matches_per_hit` copies of the filter's own spelling; e.g. filters "A" and "B", pool
  // {"a"}, `matches_per_hit` 2 give {"A", "A"}, and no hit gives no ids.
  for (const FakeFilter* filter : static_cast<FakeSearchOptions*>(options)->filters().filters()) {
    // The lock is held per filter and released before hand_out, which takes the same mutex inside
    // World::answer; `installed` may be changed from another thread by register_package.
    std::lock_guard<std::mutex> lock(world().mutex());
    const Script& script = world().script();
    const auto& pool = local_ ? script.installed : script.available;
    const bool hit = std::any_of(pool.begin(), pool.end(),
                                 [&](const std::string& value) { return ascii_iequal(value, filter->value()); });
    if (hit) ids.insert(ids.end(), script.matches_per_hit, filter->value());
  }
  // The ids are moved into the search only when hand_out makes it.
  return hand_out(
      world(), "PackageCatalog.FindPackagesAsync", [&] { return new FakeSearch(world(), std::move(ids)); },
      operation);
}

class FakeInstallResult final : public Object<abi::InstallResult> {
 public:
  // The outcome is copied at construction, so the result keeps the values its install had.
  FakeInstallResult(World& world, InstallOutcome outcome) : Object(world), outcome_(outcome) {}
  HResult QM_ABI get_CorrelationData(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_RebootRequired(abi::Boolean* value) override {
    *value = outcome_.reboot_required ? 1 : 0;
    return answer("get_RebootRequired").status;
  }
  HResult QM_ABI get_Status(std::int32_t* value) override {
    *value = outcome_.status;
    return answer("get_Status").status;
  }
  HResult QM_ABI get_ExtendedErrorCode(HResult* value) override {
    *value = outcome_.extended_error;
    return answer("get_ExtendedErrorCode").status;
  }

 private:
  InstallOutcome outcome_;
};

class FakeInstall final : public FakeOperation<abi::InstallOperation> {
 public:
  // A package id with no scripted outcome keeps a default-constructed InstallOutcome.
  FakeInstall(World& world, std::string package_id)
      : FakeOperation(world, world.script().install), package_id_(std::move(package_id)) {
    auto found = world.script().outcomes.find(package_id_);
    if (found != world.script().outcomes.end()) outcome_ = found->second;
  }
  ~FakeInstall() override {
    if (handler_) handler_->Release();
  }
  HResult QM_ABI put_Progress(abi::InstallProgressHandlerAbi* handler) override {
    // On a failed answer the handler is not kept and no reports start.
    HResult status = call("put_Progress");
    if (abi::failed(status)) return status;
    // One reference is held in `handler_` until the operation is destroyed.
    handler->AddRef();
    handler_ = handler;
    // With `keep_handler`, a second reference goes to the World, which drops any handler it held
    // before.
    if (world().script().keep_handler) {
      handler->AddRef();
      world().keep_handler(handler);
    }
    if (!world().script().reports.empty()) start_reports(handler);
    return status;
  }
  HResult QM_ABI get_Progress(abi::InstallProgressHandlerAbi**) override { return abi::kNotImplemented; }
  HResult QM_ABI put_Completed(void*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Completed(void**) override { return abi::kNotImplemented; }
  // Cleared first so every failure path leaves the out-pointer null.
  HResult QM_ABI GetResults(abi::InstallResult** results) override {
    *results = nullptr;
    HResult status = results_status();
    if (abi::failed(status)) return status;
    // This is a second read of the "InstallOperation.GetResults" key, and hand_out makes a third,
    // so each counts toward its `succeed_first`. The package is registered only when an object
    // will be handed out, the outcome status is ok and the outcome asks for it.
    if (!answer("GetResults").no_object && outcome_.status == abi::kStatusOk && outcome_.registers_package) {
      register_package();
    }
    return hand_out(
        world(), "InstallOperation.GetResults", [&] { return new FakeInstallResult(world(), outcome_); },
        results);
  }

 protected:
  // With `complete_after_reports`, the status stays kStarted, once the started reads are used up,
  // until the reporter thread has sent every report.
  bool reports_pending() override {
    return world().script().complete_after_reports && !reports_done_->load();
  }

 private:
  // Adds the installed value of each product whose package id matches, under the World mutex that
  // FindPackagesAsync also takes, so a later local search finds it.
  void register_package() {
    std::lock_guard<std::mutex> lock(world().mutex());
    for (Product product : kProducts) {
      if (facts(product).package_id == package_id_) {
        world().script().installed.insert(std::string(facts(product).installed_value));
      }
    }
  }

  // Reports go out from a thread of their own, as the package manager's do; the thread holds
  // its own references to the handler and to this operation.
  void start_reports(abi::InstallProgressHandlerAbi* handler) {
    // These references keep the handler and the operation alive while the thread runs, even after
    // the client releases its own.
    handler->AddRef();
    AddRef();
    auto done = reports_done_;
    World& target = world();
    // The World joins the thread in join_reporters; each report waits `report_pause` before it is
    // sent.
    target.start_reporter(std::thread([&target, handler, this, done] {
      for (const abi::InstallProgress& report : target.script().reports) {
        std::this_thread::sleep_for(target.script().report_pause);
        handler->Invoke(this, report);
      }
      // Set before the references are dropped, so reports_pending sees the reports as done while
      // the operation still exists.
      done->store(true);
      handler->Release();
      Release();
    }));
  }

  std::string package_id_;
  InstallOutcome outcome_;
  abi::InstallProgressHandlerAbi* handler_ = nullptr;
  // Shared with the reporter thread, which sets it after its last report.
  std::shared_ptr<std::atomic<bool>> reports_done_ = std::make_shared<std::atomic<bool>>(false);
};

// Setters log "<interface>.<member> <value>" and answer under that same key, read straight from
// the World; here the key names the interface that declares the member, not the first interface.
class FakeOptions final : public Object<abi::InstallOptions, abi::InstallOptions4, abi::InstallOptions5> {
 public:
  using Object::Object;
  HResult QM_ABI get_PackageVersionId(void**) override { return abi::kNotImplemented; }
  HResult QM_ABI put_PackageVersionId(void*) override { return abi::kNotImplemented; }
  HResult QM_ABI get_PreferredInstallLocation(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_PreferredInstallLocation(abi::HString) override { return abi::kNotImplemented; }
  HResult QM_ABI get_PackageInstallScope(abi::PackageInstallScope*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_PackageInstallScope(abi::PackageInstallScope value) override {
    return set("InstallOptions.put_PackageInstallScope", static_cast<int>(value));
  }
  HResult QM_ABI get_PackageInstallMode(abi::PackageInstallMode*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_PackageInstallMode(abi::PackageInstallMode value) override {
    return set("InstallOptions.put_PackageInstallMode", static_cast<int>(value));
  }
  HResult QM_ABI get_LogOutputPath(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_LogOutputPath(abi::HString) override { return abi::kNotImplemented; }
  HResult QM_ABI get_AllowHashMismatch(abi::Boolean*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_AllowHashMismatch(abi::Boolean value) override {
    return set("InstallOptions.put_AllowHashMismatch", value);
  }
  HResult QM_ABI get_ReplacementInstallerArguments(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_ReplacementInstallerArguments(abi::HString) override { return abi::kNotImplemented; }
  HResult QM_ABI get_CorrelationData(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_CorrelationData(abi::HString) override { return abi::kNotImplemented; }
  HResult QM_ABI get_AdditionalPackageCatalogArguments(abi::HString*) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI put_AdditionalPackageCatalogArguments(abi::HString) override { return abi::kNotImplemented; }
  HResult QM_ABI get_Force(abi::Boolean*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_Force(abi::Boolean value) override { return set("InstallOptions4.put_Force", value); }
  HResult QM_ABI get_AdditionalInstallerArguments(abi::HString*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_AdditionalInstallerArguments(abi::HString) override { return abi::kNotImplemented; }
  HResult QM_ABI get_AcceptPackageAgreements(abi::Boolean*) override { return abi::kNotImplemented; }
  HResult QM_ABI put_AcceptPackageAgreements(abi::Boolean value) override {
    return set("InstallOptions5.put_AcceptPackageAgreements", value);
  }
  HResult QM_ABI get_BypassIsStoreClientBlockedPolicyCheck(abi::Boolean*) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI put_BypassIsStoreClientBlockedPolicyCheck(abi::Boolean) override {
    return abi::kNotImplemented;
  }

 private:
  HResult set(const std::string& member, int value) {
    world().note(member + " " + std::to_string(value));
    return world().answer(member).status;
  }
};

class FakeManager final : public Object<abi::PackageManager> {
 public:
  using Object::Object;
  HResult QM_ABI GetPackageCatalogs(void**) override { return abi::kNotImplemented; }
  // Only the local and named catalogs are provided; this one returns kNotImplemented.
  HResult QM_ABI GetPredefinedPackageCatalog(std::int32_t, abi::PackageCatalogReference**) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI GetLocalPackageCatalog(abi::LocalPackageCatalog catalog,
                                        abi::PackageCatalogReference** value) override {
    // The catalog kind is logged as its number; the reference it hands out searches the installed
    // pool.
    world().note("PackageManager.GetLocalPackageCatalog " + std::to_string(static_cast<int>(catalog)));
    return hand_out(
        world(), "PackageManager.GetLocalPackageCatalog", [&] { return new FakeReference(world(), true); },
        value);
  }
  HResult QM_ABI GetPackageCatalogByName(abi::HString name, abi::PackageCatalogReference** value) override {
    // The name is logged; the reference it hands out searches the available pool.
    world().note("PackageManager.GetPackageCatalogByName " + string_text(name));
    return hand_out(
        world(), "PackageManager.GetPackageCatalogByName", [&] { return new FakeReference(world(), false); },
        value);
  }
  HResult QM_ABI CreateCompositePackageCatalog(void*, abi::PackageCatalogReference**) override {
    return abi::kNotImplemented;
  }
  HResult QM_ABI InstallPackageAsync(abi::CatalogPackage* package, abi::InstallOptions*,
                                     abi::InstallOperation** operation) override {
    // The package must be a FakePackage; its id picks the scripted outcome and is logged with the
    // call.
    const std::string& id = static_cast<FakePackage*>(package)->id();
    world().note("PackageManager.InstallPackageAsync " + id);
    return hand_out(
        world(), "PackageManager.InstallPackageAsync", [&] { return new FakeInstall(world(), id); },
        operation);
  }
};

}  // namespace

// The script is moved in; fake objects read and change it through script().
World::World(Script script) : script_(std::move(script)) {}

World::~World() {
  // Reporter threads are joined first, so none is still using the World or a handler when the kept
  // handler is released.
  join_reporters();
  if (kept_handler_) kept_handler_->Release();
}

// Initialization logs and returns the script's `initialize_status`; uninitialization only logs;
// creation goes to create_instance.
RuntimeDeps World::runtime() {
  return RuntimeDeps{
      [this] {
        note("RoInitialize");
        return script_.initialize_status;
      },
      [this] { note("RoUninitialize"); },
      [this](const abi::Guid& clsid, abi::Unknown** object) { return create_instance(clsid, object); },
  };
}

abi::HResult World::create_instance(const abi::Guid& clsid, abi::Unknown** object) {
  *object = nullptr;
  // Logs "create <name>" and answers under that same key, so a scripted answer can fail or empty a
  // creation.
  auto make = [&](const std::string& name, auto factory) {
    note("create " + name);
    return hand_out(*this, "create " + name, factory, object);
  };
  // Each object is returned through its first interface, converted to the base pointer.
  if (clsid == abi::kClsidPackageManager) {
    return make("PackageManager",
                [&]() -> abi::Unknown* { return static_cast<abi::PackageManager*>(new FakeManager(*this)); });
  }
  if (clsid == abi::kClsidFindPackagesOptions) {
    return make("FindPackagesOptions", [&]() -> abi::Unknown* {
      return static_cast<abi::FindPackagesOptions*>(new FakeSearchOptions(*this));
    });
  }
  if (clsid == abi::kClsidPackageMatchFilter) {
    return make("PackageMatchFilter", [&]() -> abi::Unknown* {
      return static_cast<abi::PackageMatchFilter*>(new FakeFilter(*this));
    });
  }
  if (clsid == abi::kClsidInstallOptions) {
    return make("InstallOptions",
                [&]() -> abi::Unknown* { return static_cast<abi::InstallOptions*>(new FakeOptions(*this)); });
  }
  // An unknown class id fails without a log entry or a script read.
  return abi::kClassNotRegistered;
}

// Only checks the key; unlike answer it does not count a call.
bool World::has_answer(const std::string& call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_.answers.count(call) != 0;
}

// An unscripted key gives a default Answer and is not counted. For a scripted key the first
// `succeed_first` calls get a default Answer and every later call the scripted one; e.g. with
// `succeed_first` 2, calls 1 and 2 get the default, call 3 onward the script.
Answer World::answer(const std::string& call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = script_.answers.find(call);
  if (found == script_.answers.end()) return Answer{};
  if (++calls_[call] <= found->second.succeed_first) return Answer{};
  return found->second;
}

void World::note(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(std::move(entry));
}

// Returns a copy, so callers can read it while other threads keep logging.
std::vector<std::string> World::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

// Keeps entries that start with `prefix`, with the prefix cut off; e.g. prefix "create " turns
// "create PackageManager" into "PackageManager".
std::vector<std::string> World::entries(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const auto& entry : log()) {
    if (entry.rfind(prefix, 0) == 0) found.push_back(entry.substr(prefix.size()));
  }
  return found;
}

// Takes over one reference from the caller and releases the handler it held before.
void World::keep_handler(abi::InstallProgressHandlerAbi* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_handler_) kept_handler_->Release();
  kept_handler_ = handler;
}

// Hands the kept reference to the caller, who must release it; afterwards the World holds none.
abi::InstallProgressHandlerAbi* World::take_handler() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(kept_handler_, nullptr);
}

void World::start_reporter(std::thread thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  reporters_.push_back(std::move(thread));
}

// The threads are swapped out under the lock and joined outside it, so a reporter that needs the
// same mutex, for example through note or answer, can finish instead of waiting on the joiner.
void World::join_reporters() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(reporters_);
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace qm::install::fake
