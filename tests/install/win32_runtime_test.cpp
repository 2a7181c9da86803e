// The installer through the real Windows Runtime and COM calls (run under Wine): the creation
// path without a package manager, and a whole installation against the fake package manager
// served to CoCreateInstance from this process as a registered local-server class.
#include <windows.h>
#include <objbase.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "install/com_ref.h"
#include "install/deployment_metadata.h"
#include "install/install_progress.h"
#include "install/runtime.h"
#include "install/winrt_error.h"
#include "support/recording_app_handle.h"
#include "test_support.h"

namespace qm::install {
namespace {

using qm::testing::RecordingAppHandle;

// The calling thread in the multithreaded apartment for the owner's life.
class ComThread {
 public:
  // The default is the multithreaded apartment; passing COINIT_APARTMENTTHREADED gives a
  // single-threaded one. The status is kept so that CoUninitialize runs only after a successful
  // CoInitializeEx, S_FALSE included.
  explicit ComThread(DWORD model = COINIT_MULTITHREADED) : status_(CoInitializeEx(nullptr, model)) {}
  ~ComThread() {
    if (SUCCEEDED(status_)) CoUninitialize();
  }

 private:
  HRESULT status_;
};

TEST(Win32Runtime, WithoutAPackageManagerTheClassIsNotRegistered) {
  RuntimeDeps runtime = RuntimeDeps::system();
  // initialize returns an HRESULT, so any value of 0 or more counts as success.
  ASSERT_GE(runtime.initialize(), 0);
  Ref<abi::Unknown> object;
  // With nothing registered, creation returns kClassNotRegistered and leaves the Ref empty.
  EXPECT_EQ(runtime.create_instance(abi::kClsidPackageManager, object.put()), abi::kClassNotRegistered);
  EXPECT_FALSE(object);
  runtime.uninitialize();
}

TEST(Win32Runtime, StringsRoundTrip) {
  OwnedString text;
  // Non-ASCII text must come back byte for byte after going through OwnedString and string_text.
  ASSERT_EQ(OwnedString::make("farion1231.CC-Switch 安装中", text), abi::kOk);
  EXPECT_EQ(string_text(text.get()), "farion1231.CC-Switch 安装中");
}

// Serves the fake world's objects to CoCreateInstance.
class FakeFactory final : public IClassFactory {
 public:
  // Each factory serves the one CLSID set by serve, which must be called before the factory is
  // registered.
  explicit FakeFactory(fake::World& world) : world_(world) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    // Aggregation is not supported, so any outer object is refused.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Ref<abi::Unknown> made;
    // The fake world creates the object and the requested IID is then queried on it; the cast
    // treats IID and abi::Guid as having the same layout.
    HRESULT status = world_.create_instance(clsid_, made.put());
    if (FAILED(status)) return status;
    return made->QueryInterface(reinterpret_cast<const abi::Guid&>(iid), object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  void serve(const abi::Guid& clsid) { clsid_ = clsid; }

 private:
  fake::World& world_;
  abi::Guid clsid_{};
  // The count starts at 1 for the owning unique_ptr, so the factory's count stays at 1 or more.
  std::atomic<ULONG> count_{1};
};

TEST(Win32Runtime, InstallsThroughCoCreateInstanceAgainstARegisteredDouble) {
  ComThread com;
  fake::Script script;
  script.reports = {{abi::PackageInstallProgressState::kDownloading, 0, 100, 0.5, 0.0}};
  script.complete_after_reports = true;
  fake::World world(script);
  // All four classes are registered so that every CoCreateInstance call the installer makes
  // reaches the fake world.
  const abi::Guid classes[] = {abi::kClsidPackageManager, abi::kClsidFindPackagesOptions,
                               abi::kClsidPackageMatchFilter, abi::kClsidInstallOptions};
  std::vector<std::unique_ptr<FakeFactory>> factories;
  std::vector<DWORD> cookies;
  for (const abi::Guid& clsid : classes) {
    factories.push_back(std::make_unique<FakeFactory>(world));
    factories.back()->serve(clsid);
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets one registration serve every creation of that class during the run.
    ASSERT_EQ(CoRegisterClassObject(reinterpret_cast<const CLSID&>(clsid), factories.back().get(),
                                    CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    cookies.push_back(cookie);
  }

  RecordingAppHandle app;
  testing::TempDir folder;
  InstallDeps deps{RuntimeDeps::system(), PollClock::system(),
                   [&] { return std::optional(folder.path() / "qm-agent.exe"); },
                   [](const std::filesystem::path& at) { return ensure_deployment_metadata(at); }};
  // The result starts as a failure, so a thread that never assigns it makes the test fail.
  Result<void> result = Result<void>(fail("not run"));
  std::thread([&] { result = install_product(app, Product::kCcSwitch, deps); }).join();
  EXPECT_TRUE(result.ok()) << result.error();
  world.join_reporters();
  std::vector<std::string> payloads;
  for (const auto& event : app.events()) payloads.push_back(event.payload);
  EXPECT_THAT(payloads, ::testing::ElementsAre(R"({"product":"CC Switch","phase":"准备中","percent":null})",
                                               R"({"product":"CC Switch","phase":"下载中","percent":50})"));
  // The fake records each catalog-name argument; the installer must ask for exactly one catalog,
  // "winget".
  EXPECT_THAT(world.entries("PackageManager.GetPackageCatalogByName "), ::testing::ElementsAre("winget"));
  EXPECT_EQ(world.live_objects(), 0);

  // After the classes are revoked, a second run must fail at creation with the message built from
  // kClassNotRegistered.
  for (DWORD cookie : cookies) EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  std::thread([&] {
    result = install_product(app, Product::kCcSwitch, deps);
  }).join();
  EXPECT_EQ(result.error(), winrt_error_message(text::kCreateFailed, abi::kClassNotRegistered));
}

// The package manager calls the handler on threads of its own: through the free-threaded
// marshaler another apartment gets the handler itself, and its reports become events.
TEST(Win32Runtime, TheProgressHandlerCrossesApartmentsThroughTheFreeThreadedMarshaler) {
  ComThread com;
  RecordingAppHandle app;
  auto handler = Ref<abi::InstallProgressHandlerAbi>::adopt(
      InstallProgressHandler::create(app, std::make_shared<std::atomic<bool>>(true), Product::kCodex,
                                     ProgressHandlerDeps::system()));
  IStream* stream = nullptr;
  // Marshals the handler from this multithreaded apartment into a stream for another thread.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, reinterpret_cast<IUnknown*>(handler.get()), &stream),
            S_OK);
  std::thread([&] {
    // The receiving thread uses a single-threaded apartment, so the handler really crosses
    // apartments.
    ComThread single_threaded(COINIT_APARTMENTTHREADED);
    IUnknown* unmarshaled = nullptr;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&unmarshaled)), S_OK);
    // Getting the same pointer back shows that the free-threaded marshaler handed over the handler
    // itself, not a proxy.
    EXPECT_EQ(reinterpret_cast<void*>(unmarshaled), reinterpret_cast<void*>(handler.get()));
    Ref<abi::InstallProgressHandlerAbi> same;
    ASSERT_EQ(query(reinterpret_cast<abi::Unknown*>(unmarshaled), same), abi::kOk);
    // A kPostInstall report has no percent, so exactly one event with null is expected.
    EXPECT_EQ(same->Invoke(nullptr, {abi::PackageInstallProgressState::kPostInstall, 0, 0, 0.0, 0.0}), abi::kOk);
    unmarshaled->Release();
  }).join();
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload, R"({"product":"Codex","phase":"正在完成安装","percent":null})");
  EXPECT_EQ(handler->AddRef(), 2u);  // every reference the marshaling took is back
  handler->Release();
}

}  // namespace
}  // namespace qm::install
