// Our WebView2 declarations: each interface has the id that WebView2 gives it, and each method
// sits in the vtable slot where WebView2 calls it (the interface's methods in the order of its
// SDK declaration, after IUnknown's three). A wrong id makes the runtime refuse the interface,
// a wrong slot calls the wrong method.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/frame/win32/webview2_abi.h"

namespace qm::platform::frame::webview2 {
namespace {

// A pointer to a virtual member function holds 1 + the byte offset of its vtable entry
// (the Itanium C++ ABI that mingw-w64 uses).
template <class T, class M>
std::size_t slot_of(M T::*member) {
  // Mirrors how a member function pointer is laid out under this ABI: two machine words, a
  // function word followed by a this-adjustment word. slot_of copies the member pointer's bytes
  // over this struct so that it can read the function word as a plain integer.
  struct {
    // For a virtual member this word is odd: 1 plus the byte offset of the vtable entry. On
    // 64-bit, slot 3 sits at byte offset 24, so the word holds 25. On 32-bit, slot 3 sits at byte
    // offset 12, so the word holds 13.
    std::uintptr_t pointer;
    // This word is copied so that the struct matches the member pointer's size. slot_of never
    // reads it, so the slot it returns depends on the function word alone.
    std::ptrdiff_t adjustment;
  } raw;
  // Stops the build if a member pointer is not exactly two words, as on an ABI that packs it
  // differently. Without this check, the memcpy below could read past `member` or leave part of
  // `raw` unset.
  static_assert(sizeof(member) == sizeof(raw));
  // A member function pointer cannot be cast to an integer, so its bytes are copied into the
  // struct instead. memcpy is the defined way to reinterpret them.
  std::memcpy(&raw, &member, sizeof raw);
  // Removes the tag bit, then divides the byte offset by the pointer size to get the slot index,
  // counted from 0. For example, on 64-bit (25 - 1) / 8 = 3, and on 32-bit (13 - 1) / 4 = 3. This
  // works only for virtual members. A non-virtual member pointer holds the function's address, and
  // this arithmetic does not turn that into a slot.
  return (raw.pointer - 1) / sizeof(void*);
}

// One interface-id check: the id constant that the declarations give the interface, paired with
// the text that this id must format to.
struct IdRow {
  // The interface's name, added to the failure message, because the two ids are compared only as
  // text.
  const char* name;
  // Taken from the interface's kIid in webview2_abi.h. This is the value that the test formats and
  // checks.
  GUID iid;
  // Wide, because StringFromGUID2 writes wide characters. It must be written the way that function
  // formats an id: in braces, with upper-case hex digits and hyphens. Otherwise the text
  // comparison fails even when the ids are equal.
  const wchar_t* expected;
};

// One vtable-slot check. The slot is worked out by slot_of while kSlots is initialised, before any
// test runs, and is then compared with the slot the method must have.
struct SlotRow {
  // The qualified method name, added to the failure message so that a wrong row can be found among
  // the many that pass.
  const char* method;
  // The index that the declaration in webview2_abi.h actually gives the method, found through its
  // member pointer.
  std::size_t slot;
  // The index counted from 0, where QueryInterface, AddRef and Release take 0 to 2. An interface's
  // own first method is therefore 3, and each later method is one more than the one before it.
  std::size_t expected;
};

// Each interface's id as WebView2 defines it.
const IdRow kIds[] = {
    {"ICoreWebView2Environment", ICoreWebView2Environment::kIid, L"{B96D755E-0319-4E92-A296-23436F46A1FC}"},
    {"ICoreWebView2Controller", ICoreWebView2Controller::kIid, L"{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
    {"ICoreWebView2", ICoreWebView2::kIid, L"{76ECEACB-0462-4D94-AC83-423A6793775E}"},
    {"ICoreWebView2Settings", ICoreWebView2Settings::kIid, L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
    {"ICoreWebView2WebResourceRequestedEventArgs", ICoreWebView2WebResourceRequestedEventArgs::kIid,
     L"{453E667F-12C7-49D4-BE6D-DDBE7956F57A}"},
    {"ICoreWebView2WebResourceRequest", ICoreWebView2WebResourceRequest::kIid,
     L"{97055CD4-512C-4264-8B5F-E3F446CEA6A5}"},
    {"ICoreWebView2WebResourceResponse", ICoreWebView2WebResourceResponse::kIid,
     L"{AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}"},
    {"ICoreWebView2WebMessageReceivedEventArgs", ICoreWebView2WebMessageReceivedEventArgs::kIid,
     L"{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid,
     L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
     ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid,
     L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
    {"ICoreWebView2WebResourceRequestedEventHandler", ICoreWebView2WebResourceRequestedEventHandler::kIid,
     L"{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
    {"ICoreWebView2WebMessageReceivedEventHandler", ICoreWebView2WebMessageReceivedEventHandler::kIid,
     L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
    {"ICoreWebView2NavigationStartingEventHandler", ICoreWebView2NavigationStartingEventHandler::kIid,
     L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
    {"ICoreWebView2NavigationStartingEventArgs", ICoreWebView2NavigationStartingEventArgs::kIid,
     L"{5B495469-E119-438A-9B18-7604F25F2E49}"},
    {"ICoreWebView2NewWindowRequestedEventHandler", ICoreWebView2NewWindowRequestedEventHandler::kIid,
     L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
    {"ICoreWebView2NewWindowRequestedEventArgs", ICoreWebView2NewWindowRequestedEventArgs::kIid,
     L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
};

// Every method with the vtable slot WebView2 calls it in.
const SlotRow kSlots[] = {
    {"ICoreWebView2Environment::CreateCoreWebView2Controller",
     slot_of(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
    {"ICoreWebView2Environment::CreateWebResourceResponse",
     slot_of(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
    {"ICoreWebView2Environment::get_BrowserVersionString",
     slot_of(&ICoreWebView2Environment::get_BrowserVersionString), 5},
    {"ICoreWebView2Environment::add_NewBrowserVersionAvailable",
     slot_of(&ICoreWebView2Environment::add_NewBrowserVersionAvailable), 6},
    {"ICoreWebView2Environment::remove_NewBrowserVersionAvailable",
     slot_of(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable), 7},
    {"ICoreWebView2Controller::get_IsVisible", slot_of(&ICoreWebView2Controller::get_IsVisible), 3},
    {"ICoreWebView2Controller::put_IsVisible", slot_of(&ICoreWebView2Controller::put_IsVisible), 4},
    {"ICoreWebView2Controller::get_Bounds", slot_of(&ICoreWebView2Controller::get_Bounds), 5},
    {"ICoreWebView2Controller::put_Bounds", slot_of(&ICoreWebView2Controller::put_Bounds), 6},
    {"ICoreWebView2Controller::get_ZoomFactor", slot_of(&ICoreWebView2Controller::get_ZoomFactor), 7},
    {"ICoreWebView2Controller::put_ZoomFactor", slot_of(&ICoreWebView2Controller::put_ZoomFactor), 8},
    {"ICoreWebView2Controller::add_ZoomFactorChanged",
     slot_of(&ICoreWebView2Controller::add_ZoomFactorChanged), 9},
    {"ICoreWebView2Controller::remove_ZoomFactorChanged",
     slot_of(&ICoreWebView2Controller::remove_ZoomFactorChanged), 10},
    {"ICoreWebView2Controller::SetBoundsAndZoomFactor",
     slot_of(&ICoreWebView2Controller::SetBoundsAndZoomFactor), 11},
    {"ICoreWebView2Controller::MoveFocus", slot_of(&ICoreWebView2Controller::MoveFocus), 12},
    {"ICoreWebView2Controller::add_MoveFocusRequested",
     slot_of(&ICoreWebView2Controller::add_MoveFocusRequested), 13},
    {"ICoreWebView2Controller::remove_MoveFocusRequested",
     slot_of(&ICoreWebView2Controller::remove_MoveFocusRequested), 14},
    {"ICoreWebView2Controller::add_GotFocus", slot_of(&ICoreWebView2Controller::add_GotFocus), 15},
    {"ICoreWebView2Controller::remove_GotFocus", slot_of(&ICoreWebView2Controller::remove_GotFocus), 16},
    {"ICoreWebView2Controller::add_LostFocus", slot_of(&ICoreWebView2Controller::add_LostFocus), 17},
    {"ICoreWebView2Controller::remove_LostFocus", slot_of(&ICoreWebView2Controller::remove_LostFocus), 18},
    {"ICoreWebView2Controller::add_AcceleratorKeyPressed",
     slot_of(&ICoreWebView2Controller::add_AcceleratorKeyPressed), 19},
    {"ICoreWebView2Controller::remove_AcceleratorKeyPressed",
     slot_of(&ICoreWebView2Controller::remove_AcceleratorKeyPressed), 20},
    {"ICoreWebView2Controller::get_ParentWindow", slot_of(&ICoreWebView2Controller::get_ParentWindow), 21},
    {"ICoreWebView2Controller::put_ParentWindow", slot_of(&ICoreWebView2Controller::put_ParentWindow), 22},
    {"ICoreWebView2Controller::NotifyParentWindowPositionChanged",
     slot_of(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
    {"ICoreWebView2Controller::Close", slot_of(&ICoreWebView2Controller::Close), 24},
    {"ICoreWebView2Controller::get_CoreWebView2", slot_of(&ICoreWebView2Controller::get_CoreWebView2), 25},
    {"ICoreWebView2::get_Settings", slot_of(&ICoreWebView2::get_Settings), 3},
    {"ICoreWebView2::get_Source", slot_of(&ICoreWebView2::get_Source), 4},
    {"ICoreWebView2::Navigate", slot_of(&ICoreWebView2::Navigate), 5},
    {"ICoreWebView2::NavigateToString", slot_of(&ICoreWebView2::NavigateToString), 6},
    {"ICoreWebView2::add_NavigationStarting", slot_of(&ICoreWebView2::add_NavigationStarting), 7},
    {"ICoreWebView2::remove_NavigationStarting", slot_of(&ICoreWebView2::remove_NavigationStarting), 8},
    {"ICoreWebView2::add_ContentLoading", slot_of(&ICoreWebView2::add_ContentLoading), 9},
    {"ICoreWebView2::remove_ContentLoading", slot_of(&ICoreWebView2::remove_ContentLoading), 10},
    {"ICoreWebView2::add_SourceChanged", slot_of(&ICoreWebView2::add_SourceChanged), 11},
    {"ICoreWebView2::remove_SourceChanged", slot_of(&ICoreWebView2::remove_SourceChanged), 12},
    {"ICoreWebView2::add_HistoryChanged", slot_of(&ICoreWebView2::add_HistoryChanged), 13},
    {"ICoreWebView2::remove_HistoryChanged", slot_of(&ICoreWebView2::remove_HistoryChanged), 14},
    {"ICoreWebView2::add_NavigationCompleted", slot_of(&ICoreWebView2::add_NavigationCompleted), 15},
    {"ICoreWebView2::remove_NavigationCompleted", slot_of(&ICoreWebView2::remove_NavigationCompleted), 16},
    {"ICoreWebView2::add_FrameNavigationStarting", slot_of(&ICoreWebView2::add_FrameNavigationStarting), 17},
    {"ICoreWebView2::remove_FrameNavigationStarting", slot_of(&ICoreWebView2::remove_FrameNavigationStarting),
     18},
    {"ICoreWebView2::add_FrameNavigationCompleted", slot_of(&ICoreWebView2::add_FrameNavigationCompleted),
     19},
    {"ICoreWebView2::remove_FrameNavigationCompleted",
     slot_of(&ICoreWebView2::remove_FrameNavigationCompleted), 20},
    {"ICoreWebView2::add_ScriptDialogOpening", slot_of(&ICoreWebView2::add_ScriptDialogOpening), 21},
    {"ICoreWebView2::remove_ScriptDialogOpening", slot_of(&ICoreWebView2::remove_ScriptDialogOpening), 22},
    {"ICoreWebView2::add_PermissionRequested", slot_of(&ICoreWebView2::add_PermissionRequested), 23},
    {"ICoreWebView2::remove_PermissionRequested", slot_of(&ICoreWebView2::remove_PermissionRequested), 24},
    {"ICoreWebView2::add_ProcessFailed", slot_of(&ICoreWebView2::add_ProcessFailed), 25},
    {"ICoreWebView2::remove_ProcessFailed", slot_of(&ICoreWebView2::remove_ProcessFailed), 26},
    {"ICoreWebView2::AddScriptToExecuteOnDocumentCreated",
     slot_of(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
    {"ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated",
     slot_of(&ICoreWebView2::RemoveScriptToExecuteOnDocumentCreated), 28},
    {"ICoreWebView2::ExecuteScript", slot_of(&ICoreWebView2::ExecuteScript), 29},
    {"ICoreWebView2::CapturePreview", slot_of(&ICoreWebView2::CapturePreview), 30},
    {"ICoreWebView2::Reload", slot_of(&ICoreWebView2::Reload), 31},
    {"ICoreWebView2::PostWebMessageAsJson", slot_of(&ICoreWebView2::PostWebMessageAsJson), 32},
    {"ICoreWebView2::PostWebMessageAsString", slot_of(&ICoreWebView2::PostWebMessageAsString), 33},
    {"ICoreWebView2::add_WebMessageReceived", slot_of(&ICoreWebView2::add_WebMessageReceived), 34},
    {"ICoreWebView2::remove_WebMessageReceived", slot_of(&ICoreWebView2::remove_WebMessageReceived), 35},
    {"ICoreWebView2::CallDevToolsProtocolMethod", slot_of(&ICoreWebView2::CallDevToolsProtocolMethod), 36},
    {"ICoreWebView2::get_BrowserProcessId", slot_of(&ICoreWebView2::get_BrowserProcessId), 37},
    {"ICoreWebView2::get_CanGoBack", slot_of(&ICoreWebView2::get_CanGoBack), 38},
    {"ICoreWebView2::get_CanGoForward", slot_of(&ICoreWebView2::get_CanGoForward), 39},
    {"ICoreWebView2::GoBack", slot_of(&ICoreWebView2::GoBack), 40},
    {"ICoreWebView2::GoForward", slot_of(&ICoreWebView2::GoForward), 41},
    {"ICoreWebView2::GetDevToolsProtocolEventReceiver",
     slot_of(&ICoreWebView2::GetDevToolsProtocolEventReceiver), 42},
    {"ICoreWebView2::Stop", slot_of(&ICoreWebView2::Stop), 43},
    {"ICoreWebView2::add_NewWindowRequested", slot_of(&ICoreWebView2::add_NewWindowRequested), 44},
    {"ICoreWebView2::remove_NewWindowRequested", slot_of(&ICoreWebView2::remove_NewWindowRequested), 45},
    {"ICoreWebView2::add_DocumentTitleChanged", slot_of(&ICoreWebView2::add_DocumentTitleChanged), 46},
    {"ICoreWebView2::remove_DocumentTitleChanged", slot_of(&ICoreWebView2::remove_DocumentTitleChanged), 47},
    {"ICoreWebView2::get_DocumentTitle", slot_of(&ICoreWebView2::get_DocumentTitle), 48},
    {"ICoreWebView2::AddHostObjectToScript", slot_of(&ICoreWebView2::AddHostObjectToScript), 49},
    {"ICoreWebView2::RemoveHostObjectFromScript", slot_of(&ICoreWebView2::RemoveHostObjectFromScript), 50},
    {"ICoreWebView2::OpenDevToolsWindow", slot_of(&ICoreWebView2::OpenDevToolsWindow), 51},
    {"ICoreWebView2::add_ContainsFullScreenElementChanged",
     slot_of(&ICoreWebView2::add_ContainsFullScreenElementChanged), 52},
    {"ICoreWebView2::remove_ContainsFullScreenElementChanged",
     slot_of(&ICoreWebView2::remove_ContainsFullScreenElementChanged), 53},
    {"ICoreWebView2::get_ContainsFullScreenElement", slot_of(&ICoreWebView2::get_ContainsFullScreenElement),
     54},
    {"ICoreWebView2::add_WebResourceRequested", slot_of(&ICoreWebView2::add_WebResourceRequested), 55},
    {"ICoreWebView2::remove_WebResourceRequested", slot_of(&ICoreWebView2::remove_WebResourceRequested), 56},
    {"ICoreWebView2::AddWebResourceRequestedFilter", slot_of(&ICoreWebView2::AddWebResourceRequestedFilter),
     57},
    {"ICoreWebView2::RemoveWebResourceRequestedFilter",
     slot_of(&ICoreWebView2::RemoveWebResourceRequestedFilter), 58},
    {"ICoreWebView2::add_WindowCloseRequested", slot_of(&ICoreWebView2::add_WindowCloseRequested), 59},
    {"ICoreWebView2::remove_WindowCloseRequested", slot_of(&ICoreWebView2::remove_WindowCloseRequested), 60},
    {"ICoreWebView2Settings::get_IsScriptEnabled", slot_of(&ICoreWebView2Settings::get_IsScriptEnabled), 3},
    {"ICoreWebView2Settings::put_IsScriptEnabled", slot_of(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
    {"ICoreWebView2Settings::get_IsWebMessageEnabled",
     slot_of(&ICoreWebView2Settings::get_IsWebMessageEnabled), 5},
    {"ICoreWebView2Settings::put_IsWebMessageEnabled",
     slot_of(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
    {"ICoreWebView2Settings::get_AreDefaultScriptDialogsEnabled",
     slot_of(&ICoreWebView2Settings::get_AreDefaultScriptDialogsEnabled), 7},
    {"ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled",
     slot_of(&ICoreWebView2Settings::put_AreDefaultScriptDialogsEnabled), 8},
    {"ICoreWebView2Settings::get_IsStatusBarEnabled", slot_of(&ICoreWebView2Settings::get_IsStatusBarEnabled),
     9},
    {"ICoreWebView2Settings::put_IsStatusBarEnabled", slot_of(&ICoreWebView2Settings::put_IsStatusBarEnabled),
     10},
    {"ICoreWebView2Settings::get_AreDevToolsEnabled", slot_of(&ICoreWebView2Settings::get_AreDevToolsEnabled),
     11},
    {"ICoreWebView2Settings::put_AreDevToolsEnabled", slot_of(&ICoreWebView2Settings::put_AreDevToolsEnabled),
     12},
    {"ICoreWebView2Settings::get_AreDefaultContextMenusEnabled",
     slot_of(&ICoreWebView2Settings::get_AreDefaultContextMenusEnabled), 13},
    {"ICoreWebView2Settings::put_AreDefaultContextMenusEnabled",
     slot_of(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
    {"ICoreWebView2Settings::get_AreHostObjectsAllowed",
     slot_of(&ICoreWebView2Settings::get_AreHostObjectsAllowed), 15},
    {"ICoreWebView2Settings::put_AreHostObjectsAllowed",
     slot_of(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
    {"ICoreWebView2Settings::get_IsZoomControlEnabled",
     slot_of(&ICoreWebView2Settings::get_IsZoomControlEnabled), 17},
    {"ICoreWebView2Settings::put_IsZoomControlEnabled",
     slot_of(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
    {"ICoreWebView2Settings::get_IsBuiltInErrorPageEnabled",
     slot_of(&ICoreWebView2Settings::get_IsBuiltInErrorPageEnabled), 19},
    {"ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled",
     slot_of(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20},
    {"ICoreWebView2WebResourceRequestedEventArgs::get_Request",
     slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
    {"ICoreWebView2WebResourceRequestedEventArgs::get_Response",
     slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_Response), 4},
    {"ICoreWebView2WebResourceRequestedEventArgs::put_Response",
     slot_of(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
    {"ICoreWebView2WebResourceRequestedEventArgs::GetDeferral",
     slot_of(&ICoreWebView2WebResourceRequestedEventArgs::GetDeferral), 6},
    {"ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext",
     slot_of(&ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext), 7},
    {"ICoreWebView2WebResourceRequest::get_Uri", slot_of(&ICoreWebView2WebResourceRequest::get_Uri), 3},
    {"ICoreWebView2WebResourceRequest::put_Uri", slot_of(&ICoreWebView2WebResourceRequest::put_Uri), 4},
    {"ICoreWebView2WebResourceRequest::get_Method", slot_of(&ICoreWebView2WebResourceRequest::get_Method), 5},
    {"ICoreWebView2WebResourceRequest::put_Method", slot_of(&ICoreWebView2WebResourceRequest::put_Method), 6},
    {"ICoreWebView2WebResourceRequest::get_Content", slot_of(&ICoreWebView2WebResourceRequest::get_Content),
     7},
    {"ICoreWebView2WebResourceRequest::put_Content", slot_of(&ICoreWebView2WebResourceRequest::put_Content),
     8},
    {"ICoreWebView2WebResourceRequest::get_Headers", slot_of(&ICoreWebView2WebResourceRequest::get_Headers),
     9},
    {"ICoreWebView2WebResourceResponse::get_Content", slot_of(&ICoreWebView2WebResourceResponse::get_Content),
     3},
    {"ICoreWebView2WebResourceResponse::put_Content", slot_of(&ICoreWebView2WebResourceResponse::put_Content),
     4},
    {"ICoreWebView2WebResourceResponse::get_Headers", slot_of(&ICoreWebView2WebResourceResponse::get_Headers),
     5},
    {"ICoreWebView2WebResourceResponse::get_StatusCode",
     slot_of(&ICoreWebView2WebResourceResponse::get_StatusCode), 6},
    {"ICoreWebView2WebResourceResponse::put_StatusCode",
     slot_of(&ICoreWebView2WebResourceResponse::put_StatusCode), 7},
    {"ICoreWebView2WebResourceResponse::get_ReasonPhrase",
     slot_of(&ICoreWebView2WebResourceResponse::get_ReasonPhrase), 8},
    {"ICoreWebView2WebResourceResponse::put_ReasonPhrase",
     slot_of(&ICoreWebView2WebResourceResponse::put_ReasonPhrase), 9},
    {"ICoreWebView2WebMessageReceivedEventArgs::get_Source",
     slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
    {"ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson",
     slot_of(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
    {"ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString",
     slot_of(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
    {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke",
     slot_of(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
    {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke",
     slot_of(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
    {"ICoreWebView2WebResourceRequestedEventHandler::Invoke",
     slot_of(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
    {"ICoreWebView2WebMessageReceivedEventHandler::Invoke",
     slot_of(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
    {"ICoreWebView2NavigationStartingEventHandler::Invoke",
     slot_of(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
    {"ICoreWebView2NavigationStartingEventArgs::get_Uri",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
    {"ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated), 4},
    {"ICoreWebView2NavigationStartingEventArgs::get_IsRedirected",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::get_IsRedirected), 5},
    {"ICoreWebView2NavigationStartingEventArgs::get_RequestHeaders",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::get_RequestHeaders), 6},
    {"ICoreWebView2NavigationStartingEventArgs::get_Cancel",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::get_Cancel), 7},
    {"ICoreWebView2NavigationStartingEventArgs::put_Cancel",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
    {"ICoreWebView2NavigationStartingEventArgs::get_NavigationId",
     slot_of(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId), 9},
    {"ICoreWebView2NewWindowRequestedEventHandler::Invoke",
     slot_of(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_Uri",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
    {"ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::put_NewWindow), 4},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_NewWindow",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_NewWindow), 5},
    {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_Handled",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_Handled), 7},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated), 8},
    {"ICoreWebView2NewWindowRequestedEventArgs::GetDeferral",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::GetDeferral), 9},
    {"ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures",
     slot_of(&ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures), 10},
};

// Formats each declared id as registry text and compares it with the expected string. A mismatch
// is then reported as two readable ids rather than two raw GUID structs.
TEST(WebView2Declarations, InterfaceIdsAreTheDocumentedOnes) {
  // EXPECT_EQ lets the loop go on after a wrong id, so one run reports every wrong row.
  for (const auto& row : kIds) {
    // StringFromGUID2 needs 39 wide characters: 38 for the braced id and 1 for the terminator. The
    // buffer of 64 leaves room to spare, and zero-filling means it is terminated even before the
    // call writes to it.
    wchar_t text[64] = {};
    // StringFromGUID2 returns the number of characters it wrote, counting the terminator, and 0
    // when the buffer is too small. ASSERT ends the whole test at the first failure, so the rows
    // after it go unchecked.
    ASSERT_GT(StringFromGUID2(row.iid, text, 64), 0);
    // Both sides become wstrings so that EXPECT_EQ compares the text rather than the two pointers.
    EXPECT_EQ(std::wstring(text), std::wstring(row.expected)) << row.name;
  }
}

// Checks the table row by row, then checks slot_of itself against IUnknown as the system header
// declares it.
TEST(WebView2Declarations, EveryMethodSitsInItsDocumentedSlot) {
  // Only values are compared here: every slot was already computed when kSlots was built, so this
  // line does no member-pointer work of its own.
  for (const auto& row : kSlots) EXPECT_EQ(row.slot, row.expected) << row.method;
  // IUnknown's three come first everywhere.
  EXPECT_EQ(slot_of(&IUnknown::AddRef), 1u);
  // AddRef at 1 and Release at 2 come from the platform's own IUnknown and not from
  // webview2_abi.h. So if slot_of's arithmetic goes wrong, for example by dropping the minus one
  // or using the wrong word size, the failure shows here and not only as a shifted row in the
  // table.
  EXPECT_EQ(slot_of(&IUnknown::Release), 2u);
}

}  // namespace
}  // namespace qm::platform::frame::webview2
