// The "install-progress" record, the mapping of the package manager's reports and the progress
// handler as a COM object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

#include "install/com_ref.h"
#include "install/install_progress.h"
#include "install/install_progress_detail.h"
#include "support/recording_app_handle.h"
#include "test_support.h"

namespace qm::install {
namespace {

using qm::testing::RecordingAppHandle;
using ::testing::ElementsAre;
using State = abi::PackageInstallProgressState;

// The NaN and infinity values feed the mapping rows below, to show that a non-finite fraction
// gives a record with no percent.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One mapping case: the report given to progress_record and the phase text and percent expected
// back. The name becomes the gtest case name through the lambda passed to
// INSTANTIATE_TEST_SUITE_P.
struct MappingRow {
  const char* name;
  Product product;
  abi::InstallProgress report;
  const char* phase;
  // nullopt means the record must carry no percent at all, not even 0.
  std::optional<int> percent;
};

class ProgressMapping : public ::testing::TestWithParam<MappingRow> {};

TEST_P(ProgressMapping, GivesPhaseAndPercent) {
  const MappingRow& row = GetParam();
  InstallProgress record = progress_record(row.product, row.report);
  EXPECT_EQ(record.product, facts(row.product).display_name);
  EXPECT_EQ(record.phase, row.phase);
  if (row.percent) {
    ASSERT_TRUE(record.percent.has_value());
    EXPECT_EQ(*record.percent, *row.percent);
  } else {
    // gtest evaluates the streamed message only when the expectation fails, so *record.percent is
    // read only when a value is present.
    EXPECT_FALSE(record.percent.has_value()) << int(*record.percent);
  }
}

// A download report whose download fraction is given and whose install fraction is 0. required
// defaults to 1000; a row with required 0 (DownloadWithoutSize) expects no percent even at
// fraction 0.5.
abi::InstallProgress downloading(double fraction, std::uint64_t required = 1000) {
  return {State::kDownloading, 10, required, fraction, 0.0};
}
// An install report with the download fraction already at 1.0 and the install fraction given.
abi::InstallProgress installing(double fraction) { return {State::kInstalling, 0, 1000, 1.0, fraction}; }
// Casts any integer to the state enum, so that values outside the named states, such as 17 and -1,
// can be fed in.
abi::InstallProgress in_state(std::int32_t state) { return {static_cast<State>(state), 0, 1000, 0.5, 0.5}; }

// The rows show that the percent is cut rather than rounded: 0.29 × 100 in double is
// 28.999999999999996, so 28 is expected; 0.999 gives 99 and 0.005 gives 0. Fractions above 1,
// below 0 or non-finite give no percent. Installing at 0.0 gives no percent while downloading at
// 0.0 gives 0. Codex and CC Switch get different install phases. States 0 and 4, and unknown
// values, all expect "准备中".
INSTANTIATE_TEST_SUITE_P(
    Reports, ProgressMapping,
    ::testing::Values(
        MappingRow{"DownloadWithoutSize", Product::kCodex, downloading(0.5, 0), "下载中", std::nullopt},
        MappingRow{"DownloadZero", Product::kCodex, downloading(0.0), "下载中", 0},
        MappingRow{"DownloadHalfPercent", Product::kCcSwitch, downloading(0.005), "下载中", 0},
        MappingRow{"Download029", Product::kCodex, downloading(0.29), "下载中", 28},
        MappingRow{"Download0999", Product::kCodex, downloading(0.999), "下载中", 99},
        MappingRow{"DownloadOne", Product::kCodex, downloading(1.0), "下载中", 100},
        MappingRow{"DownloadAboveOne", Product::kCodex, downloading(1.01), "下载中", std::nullopt},
        MappingRow{"DownloadNegative", Product::kCodex, downloading(-0.1), "下载中", std::nullopt},
        MappingRow{"DownloadInfinite", Product::kCodex, downloading(kInfinity), "下载中", std::nullopt},
        MappingRow{"DownloadNegativeInfinite", Product::kCodex, downloading(-kInfinity), "下载中",
                   std::nullopt},
        MappingRow{"DownloadNan", Product::kCodex, downloading(kNan), "下载中", std::nullopt},
        MappingRow{"InstallZero", Product::kCodex, installing(0.0), "下载与安装中", std::nullopt},
        MappingRow{"InstallCodex", Product::kCodex, installing(0.42), "下载与安装中", 42},
        MappingRow{"InstallCcSwitch", Product::kCcSwitch, installing(0.42), "安装中", 42},
        MappingRow{"InstallOne", Product::kCcSwitch, installing(1.0), "安装中", 100},
        MappingRow{"InstallAboveOne", Product::kCcSwitch, installing(2.0), "安装中", std::nullopt},
        MappingRow{"InstallNan", Product::kCcSwitch, installing(kNan), "安装中", std::nullopt},
        MappingRow{"InstallInfinite", Product::kCcSwitch, installing(kInfinity), "安装中", std::nullopt},
        MappingRow{"PostInstall", Product::kCodex, in_state(3), "正在完成安装", std::nullopt},
        MappingRow{"Queued", Product::kCodex, in_state(0), "准备中", std::nullopt},
        MappingRow{"Finished", Product::kCcSwitch, in_state(4), "准备中", std::nullopt},
        MappingRow{"Unknown", Product::kCcSwitch, in_state(17), "准备中", std::nullopt},
        MappingRow{"Negative", Product::kCodex, in_state(-1), "准备中", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys are written as product, phase, percent in that order, and an absent percent is written
// as JSON null.
TEST(InstallProgressRecord, KeepsItsKeyOrder) {
  EXPECT_EQ(serialize_install_progress({"CC Switch", "安装中", 42}),
            R"({"product":"CC Switch","phase":"安装中","percent":42})");
  EXPECT_EQ(serialize_install_progress({"Codex", "准备中", std::nullopt}),
            R"({"product":"Codex","phase":"准备中","percent":null})");
}

// An app handle whose emit always throws, used to show that Invoke still answers S_OK.
class ThrowingAppHandle : public RecordingAppHandle {
 public:
  void emit(std::string_view, std::string_view) override { throw std::runtime_error("refused"); }
};

// adopt takes over the reference that create returns without adding one, so the Ref holds the
// handler's only reference; the tests below rely on a count of 1.
Ref<abi::InstallProgressHandlerAbi> make_handler(platform::frame::AppHandle& app, ActiveFlag flag,
                                                 Product product,
                                                 ProgressHandlerDeps deps = ProgressHandlerDeps::system()) {
  return Ref<abi::InstallProgressHandlerAbi>::adopt(
      InstallProgressHandler::create(app, std::move(flag), product, std::move(deps)));
}

TEST(InstallProgressHandler, AnswersQueriesAsACOMObject) {
  RecordingAppHandle app;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto handler = make_handler(app, flag, Product::kCodex);
  // The out pointer starts at a non-null value so the test can see that the handler writes nullptr
  // when it refuses a query.
  void* object = reinterpret_cast<void*>(0x1);
  // A null out pointer is refused with kPointer instead of being written through.
  EXPECT_EQ(handler->QueryInterface(abi::kIidUnknown, nullptr), abi::kPointer);
  for (const abi::Guid& iid : {abi::kIidUnknown, abi::kIidAgileObject, abi::kIidInstallProgressHandler}) {
    // Each supported IID gives back the handler's own pointer and adds a reference, which the loop
    // releases so that the count is 1 again.
    ASSERT_EQ(handler->QueryInterface(iid, &object), abi::kOk);
    EXPECT_EQ(object, handler.get());
    EXPECT_EQ(handler->Release(), 1u);
  }
  object = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(handler->QueryInterface(abi::kIidInstallResult, &object), abi::kNoInterface);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(handler->AddRef(), 2u);
  EXPECT_EQ(handler->Release(), 1u);
  // A count of 2 means the test's own copy plus the one the handler keeps.
  EXPECT_EQ(flag.use_count(), 2);
  handler.reset();
  EXPECT_EQ(flag.use_count(), 1);  // the last release dropped the handler's reference to the flag
}

// IMarshal comes from the system's free-threaded marshaler, which holds one reference to the
// handler while it lives; without one (here on Linux) the query fails and holds nothing.
TEST(InstallProgressHandler, ServesIMarshalThroughTheSystemMarshaler) {
  RecordingAppHandle app;
  auto handler = make_handler(app, std::make_shared<std::atomic<bool>>(true), Product::kCodex);
  void* object = reinterpret_cast<void*>(0x1);
  const abi::HResult status = handler->QueryInterface(abi::kIidMarshal, &object);
#if defined(_WIN32)
  // On Windows the query must succeed and hand back an object.
  ASSERT_EQ(status, abi::kOk);
  ASSERT_NE(object, nullptr);
  auto marshal = Ref<abi::Marshal>::adopt(static_cast<abi::Marshal*>(object));
  // AddRef reports 3: the test's reference, the one the marshaler holds and the one just added.
  EXPECT_EQ(handler->AddRef(), 3u);
  handler->Release();
  void* identity = nullptr;
  // Asking the marshaler for IUnknown yields the handler's identity and adds a reference to the
  // handler, which the next Release drops.
  ASSERT_EQ(marshal->QueryInterface(abi::kIidUnknown, &identity), abi::kOk);
  EXPECT_EQ(identity, handler.get());
  handler->Release();
  marshal.reset();
#else
  // On a system without the system marshaler the query fails, and the out pointer is cleared.
  EXPECT_TRUE(abi::failed(status));
  EXPECT_EQ(object, nullptr);
#endif
  // After every path the handler is back to one reference, so AddRef returns 2.
  EXPECT_EQ(handler->AddRef(), 2u);
  handler->Release();
}

// A stand-in for the system's free-threaded marshaler that counts its references.
class CountingMarshaler final : public abi::Marshal {
 public:
  // serves_marshal decides whether this object also answers IMarshal, so rows can give the handler
  // a marshaler that lacks it.
  explicit CountingMarshaler(bool serves_marshal) : serves_marshal_(serves_marshal) {}

  // IUnknown is always answered; IMarshal is answered only when serves_marshal is set. Each
  // success adds a reference, and any other IID clears the out pointer and returns kNoInterface.
  abi::HResult QM_ABI QueryInterface(const abi::Guid& iid, void** object) override {
    if (iid == abi::kIidUnknown || (serves_marshal_ && iid == abi::kIidMarshal)) {
      *object = static_cast<abi::Marshal*>(this);
      AddRef();
      return abi::kOk;
    }
    *object = nullptr;
    return abi::kNoInterface;
  }
  // The count is only counted and nothing is ever deleted, because every instance lives on a
  // test's stack.
  std::uint32_t QM_ABI AddRef() override { return ++references; }
  std::uint32_t QM_ABI Release() override { return --references; }
  abi::HResult QM_ABI GetUnmarshalClass(const abi::Guid&, void*, std::uint32_t, void*, std::uint32_t,
                                        abi::Guid*) override {
    return abi::kNotImplemented;
  }
  abi::HResult QM_ABI GetMarshalSizeMax(const abi::Guid&, void*, std::uint32_t, void*, std::uint32_t,
                                        std::uint32_t* size) override {
    *size = 42;
    return abi::kOk;
  }
  abi::HResult QM_ABI MarshalInterface(void*, const abi::Guid&, void*, std::uint32_t, void*,
                                       std::uint32_t) override {
    return abi::kNotImplemented;
  }
  abi::HResult QM_ABI UnmarshalInterface(void*, const abi::Guid&, void**) override {
    return abi::kNotImplemented;
  }
  abi::HResult QM_ABI ReleaseMarshalData(void*) override { return abi::kNotImplemented; }
  abi::HResult QM_ABI DisconnectObject(std::uint32_t) override { return abi::kNotImplemented; }

  // Public so the tests can check that it returns to 0, meaning every reference taken on the
  // marshaler was released.
  int references = 0;

 private:
  bool serves_marshal_;
};

// The handler's own reference count, read without changing it.
std::uint32_t references_of(abi::Unknown* object) {
  // AddRef followed by Release leaves the count unchanged, and Release returns the count the
  // object had before.
  object->AddRef();
  return object->Release();
}

// create stands in for deps.create_marshaler; status is what QueryInterface for IMarshal must
// return.
struct MarshalerRow {
  const char* name;
  std::function<abi::HResult(CountingMarshaler& marshaler, abi::Unknown** out)> create;
  abi::HResult status;
};

class MarshalerCreation : public ::testing::TestWithParam<MarshalerRow> {};

// A marshaler that cannot be made leaves the handler with exactly the references it had, and
// no exception leaves the query.
TEST_P(MarshalerCreation, ThatFailsLeavesNoReferenceBehind) {
  // serves_marshal is false, so the hand_over row gives the handler an object without IMarshal.
  CountingMarshaler marshaler(false);
  RecordingAppHandle app;
  ProgressHandlerDeps deps = ProgressHandlerDeps::system();
  // GetParam is read inside the lambda, so each row's creator runs when the handler asks for its
  // marshaler.
  deps.create_marshaler = [&](abi::Unknown** out) { return GetParam().create(marshaler, out); };
  auto handler = make_handler(app, std::make_shared<std::atomic<bool>>(true), Product::kCodex, deps);
  void* object = reinterpret_cast<void*>(0x1);
  abi::HResult status = abi::kOk;
  // EXPECT_NO_THROW shows that the creator's exceptions never leave QueryInterface.
  EXPECT_NO_THROW(status = handler->QueryInterface(abi::kIidMarshal, &object));
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(object, nullptr);
  // A count of 1 means only the test's Ref remains, and no reference was left taken on a failed
  // path.
  EXPECT_EQ(references_of(handler.get()), 1u);
  EXPECT_EQ(marshaler.references, 0);
}

// hand_over adds one reference, as a COM out parameter does, so the handler must release it when
// the object turns out to lack IMarshal.
abi::HResult hand_over(CountingMarshaler& marshaler, abi::Unknown** out) {
  marshaler.AddRef();
  *out = &marshaler;
  return abi::kOk;
}

// The rows map each failure: kFail passes through unchanged, kOk with no object becomes kPointer,
// bad_alloc becomes kOutOfMemory and any other exception becomes kUnexpected.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarshalerCreation,
    ::testing::Values(
        MarshalerRow{"Fails", [](CountingMarshaler&, abi::Unknown**) { return abi::kFail; }, abi::kFail},
        MarshalerRow{"HandsBackNothing", [](CountingMarshaler&, abi::Unknown**) { return abi::kOk; }, abi::kPointer},
        MarshalerRow{"LacksIMarshal", hand_over, abi::kNoInterface},
        MarshalerRow{"RunsOutOfMemory",
                     [](CountingMarshaler&, abi::Unknown**) -> abi::HResult { throw std::bad_alloc(); },
                     abi::kOutOfMemory},
        MarshalerRow{"Throws",
                     [](CountingMarshaler&, abi::Unknown**) -> abi::HResult { throw std::runtime_error("x"); },
                     abi::kUnexpected}),
    [](const auto& info) { return std::string(info.param.name); });

// The marshaler object answers for the handler's identity, serves IMarshal through the system's
// marshaler and holds one reference to the handler while it lives.
TEST(InstallProgressHandler, TheMarshalerHoldsTheHandlerWhileItLives) {
  // true so that the handler's IMarshal query on this object succeeds.
  CountingMarshaler marshaler(true);
  RecordingAppHandle app;
  ProgressHandlerDeps deps = ProgressHandlerDeps::system();
  deps.create_marshaler = [&](abi::Unknown** out) { return hand_over(marshaler, out); };
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto handler = make_handler(app, flag, Product::kCodex, deps);
  void* object = nullptr;
  ASSERT_EQ(handler->QueryInterface(abi::kIidMarshal, &object), abi::kOk);
  auto marshal = Ref<abi::Marshal>::adopt(static_cast<abi::Marshal*>(object));
  // 2 means the test's Ref plus the one the marshaler object holds on the handler.
  EXPECT_EQ(references_of(handler.get()), 2u);
  // Exactly one reference on the counting marshaler stays taken while the marshaler object lives.
  EXPECT_EQ(marshaler.references, 1);
  std::uint32_t size = 0;
  EXPECT_EQ(marshal->GetMarshalSizeMax(abi::kIidUnknown, nullptr, 0, nullptr, 0, &size), abi::kOk);
  EXPECT_EQ(size, 42u);
  void* identity = nullptr;
  ASSERT_EQ(marshal->QueryInterface(abi::kIidUnknown, &identity), abi::kOk);
  EXPECT_EQ(identity, handler.get());
  // Releases the reference the identity query added, so only the test's Ref and the marshaler
  // object's reference remain.
  handler->Release();
  handler.reset();
  EXPECT_EQ(flag.use_count(), 2);  // the marshaler object still holds the handler
  // Dropping the marshaler object releases the handler's last reference, which frees the flag
  // copy, and also the counting marshaler's last reference.
  marshal.reset();
  EXPECT_EQ(flag.use_count(), 1);
  EXPECT_EQ(marshaler.references, 0);
}

// Building or sending a record that throws costs that one event; Invoke still answers S_OK and
// lets nothing out across the COM boundary.
TEST(InstallProgressHandler, AReportThatCannotBeSentIsDropped) {
  RecordingAppHandle app;
  int sent = 0;
  ProgressHandlerDeps deps = ProgressHandlerDeps::system();
  // send throws on its first call only, so the second report must still go through.
  deps.send = [&](platform::frame::AppHandle&, const InstallProgress&) {
    if (++sent == 1) throw std::bad_alloc();
  };
  auto handler = make_handler(app, std::make_shared<std::atomic<bool>>(true), Product::kCodex, deps);
  abi::HResult status = abi::kFail;
  EXPECT_NO_THROW(status = handler->Invoke(nullptr, installing(0.5)));
  EXPECT_EQ(status, abi::kOk);
  EXPECT_EQ(handler->Invoke(nullptr, installing(0.6)), abi::kOk);
  // 2 shows that the report after the dropped one was still sent.
  EXPECT_EQ(sent, 2);
}

TEST(InstallProgressHandler, SendsWhileActiveAndNothingAfterwards) {
  RecordingAppHandle app;
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto handler = make_handler(app, flag, Product::kCcSwitch);
  EXPECT_EQ(handler->Invoke(nullptr, installing(0.42)), abi::kOk);
  // After the flag goes false, Invoke still answers S_OK but sends nothing, so only the 42% record
  // appears below.
  flag->store(false);
  EXPECT_EQ(handler->Invoke(nullptr, installing(0.5)), abi::kOk);
  EXPECT_THAT(app.events(),
              ElementsAre(RecordingAppHandle::Event{
                  "install-progress", R"({"product":"CC Switch","phase":"安装中","percent":42})"}));
  ThrowingAppHandle refusing;
  auto refused = make_handler(refusing, std::make_shared<std::atomic<bool>>(true), Product::kCodex);
  // An emit that throws still leaves Invoke answering S_OK.
  EXPECT_EQ(refused->Invoke(nullptr, installing(0.5)), abi::kOk);
}

// Reports from the package manager's own thread while the installation runs, and one more
// through a reference the package manager still holds after install_product has returned.
TEST(InstallProgressHandler, ReportsFromAnotherThreadBeforeAndAfterTheInstallationReturns) {
  fake::Script script;
  // The download report at 0.5 gives 50, and the install report with install fraction 0.25 gives
  // 25 under Codex's install phase. The first expected record, which has no percent, comes from
  // neither scripted report.
  script.reports = {{State::kDownloading, 0, 100, 0.5, 0.0}, {State::kInstalling, 0, 100, 1.0, 0.25}};
  script.complete_after_reports = true;
  script.keep_handler = true;
  fake::World world(script);
  testing::ManualClock unused;
  InstallDeps deps = testing::fake_install_deps(world, unused);
  deps.clock = PollClock::system();  // the reporting thread needs real time to run
  RecordingAppHandle app;
  ASSERT_TRUE(install_product(app, Product::kCodex, deps).ok());
  // Joining the reporting threads first makes sure both reports are recorded before the events are
  // read.
  world.join_reporters();
  // take_handler gives up the reference the fake kept, and adopt makes late its only owner.
  auto late = Ref<abi::InstallProgressHandlerAbi>::adopt(world.take_handler());
  ASSERT_TRUE(late);
  // This late report, made from yet another thread, answers S_OK but adds no event: the expected
  // list ends with the scripted reports.
  std::thread([&] { EXPECT_EQ(late->Invoke(nullptr, installing(0.9)), abi::kOk); }).join();
  late.reset();
  std::vector<std::string> payloads;
  for (const auto& event : app.events()) payloads.push_back(event.payload);
  EXPECT_THAT(payloads, ElementsAre(R"({"product":"Codex","phase":"准备中","percent":null})",
                                    R"({"product":"Codex","phase":"下载中","percent":50})",
                                    R"({"product":"Codex","phase":"下载与安装中","percent":25})"));
  // Zero live objects after late.reset shows that the fake's objects and the handler were all
  // released.
  EXPECT_EQ(world.live_objects(), 0);
}

TEST(InstallProgressHandler, AFailedProgressSetterOnlyCostsTheEvents) {
  fake::Script script;
  // put_Progress answers E_FAIL, so the handler is never attached and the scripted report produces
  // no event.
  script.answers["InstallOperation.put_Progress"] =
      fake::Answer{static_cast<abi::HResult>(0x80004005u), false};
  script.reports = {{State::kDownloading, 0, 100, 0.5, 0.0}};
  fake::World world(script);
  testing::ManualClock clock;
  RecordingAppHandle app;
  // The installation still succeeds, and the one event left is the record with no percent.
  ASSERT_TRUE(install_product(app, Product::kCodex, testing::fake_install_deps(world, clock)).ok());
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload, R"({"product":"Codex","phase":"准备中","percent":null})");
}

}  // namespace
}  // namespace qm::install
