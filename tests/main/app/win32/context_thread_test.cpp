// The context thread on Windows: its 8 MiB stack is reserved, not committed.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <gtest/gtest.h>

#include "main/app/app_main.h"

namespace qm::main::app {
namespace {

context::AssetTable empty_table() { return context::AssetTable({}, {}, {}); }

struct StackLayout {
  SIZE_T reserved = 0;           // all regions of the stack's allocation
  bool lowest_committed = true;  // the far end, which a fresh thread has not touched
};

StackLayout this_threads_stack() {
  StackLayout layout;
  volatile int here = 0;
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(const_cast<int*>(&here), &info, sizeof info);
  auto* const base = static_cast<char*>(info.AllocationBase);
  char* at = base;
  for (;;) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQuery(at, &region, sizeof region) || region.AllocationBase != base) break;
    if (at == base) layout.lowest_committed = region.State == MEM_COMMIT;
    layout.reserved += region.RegionSize;
    at += region.RegionSize;
  }
  return layout;
}

// Wine commits every thread stack whole, whatever the creation asks for.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(ContextThreadWin32, EightMebibytesReservedNotCommitted) {
  StackLayout layout;
  DWORD thread = 0;
  auto built = detail::build_context_on_thread(empty_table(), [&](context::AssetTable assets) {
    layout = this_threads_stack();
    thread = GetCurrentThreadId();
    return context::generate_context(std::move(assets));
  });
  ASSERT_TRUE(std::holds_alternative<context::AppContext>(built));
  EXPECT_NE(thread, GetCurrentThreadId());
  EXPECT_GE(layout.reserved, kContextThreadStack);
  EXPECT_LT(layout.reserved, 2 * kContextThreadStack);
  if (!under_wine()) EXPECT_FALSE(layout.lowest_committed);
}

}  // namespace
}  // namespace qm::main::app
