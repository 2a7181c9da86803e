/*
 * Declares the WebView2 COM interfaces that the Windows frame calls or implements, without the SDK
 * headers. They are abstract structs deriving from IUnknown, and their pure virtual methods follow
 * the runtime's vtable order. Each interface's methods are kept in an X-macro list.
 * QM_W2_INTERFACE expands that list through QM_W2_DECLARE_PURE and attaches the interface id as
 * kIid, which the runtime start passes to query_interface. The runtime calls by slot position, not
 * by name, so the order of every M(...) entry and every parameter type is part of the binary
 * contract. Renaming a method is harmless, but moving one is not.
 */
#pragma once
// Our own declarations of the WebView2 COM interfaces that the Windows frame uses: each
// interface's id and every one of its methods in vtable order (slots 0-2 are IUnknown's).
// Interfaces that the frame only passes along are declared but not defined.
//
// Each method list is one macro, so that test doubles can stub every method from the same
// list the interface is declared with.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

#include <cstdint>

namespace qm::platform::frame::webview2 {

// One event subscription: what an add_X call hands back and the matching remove_X takes.
struct EventRegistrationToken {
  // Holds exactly one int64, so its size and layout match what the runtime writes through the
  // token pointer of an add_X call. remove_X takes it back by value. The frame only stores the
  // value and returns it.
  std::int64_t value;
};

// Passed to AddWebResourceRequestedFilter and reported by get_ResourceContext. The int32 base
// keeps the enum four bytes wide like the runtime's C enum. Every enumerator's value is written
// out because the runtime reads the number, not the name. Reordering or inserting entries without
// their explicit values would shift every later kind.
enum class WebResourceContext : std::int32_t {
  kAll = 0,
  kDocument = 1,
  kStylesheet = 2,
  kImage = 3,
  kMedia = 4,
  kFont = 5,
  kScript = 6,
  kXmlHttpRequest = 7,
  kFetch = 8,
  kTextTrack = 9,
  kEventSource = 10,
  kWebSocket = 11,
  kManifest = 12,
  kSignedExchange = 13,
  kPing = 14,
  kCspViolationReport = 15,
  kOther = 16,
};
// MoveFocus takes it by value. kNext and kPrevious stand for tabbing forward and backward into the
// web content, and kProgrammatic moves focus without tabbing.
enum class MoveFocusReason : std::int32_t { kProgrammatic = 0, kNext = 1, kPrevious = 2 };
// The image encoding CapturePreview writes into the stream it is given, also as an int32 so the
// parameter keeps its four-byte size.
enum class CapturePreviewImageFormat : std::int32_t { kPng = 0, kJpeg = 1 };

// Passed along only.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// Every use of these types in the lists below is a pointer, so an incomplete type is enough to
// declare the methods. The frame can pass or receive these pointers but cannot call any method on
// them through these declarations.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
// Returned by GetDeferral on the resource-requested and new-window args. Because the type is
// incomplete, nothing here can complete a deferral.
struct ICoreWebView2Deferral;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
// The request and response header collections, reached through get_Headers and get_RequestHeaders.
// They are opaque here, so headers cannot be read or changed through these declarations.
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Defined below.
struct ICoreWebView2;
// Forward-declared so the method lists can name one another before any struct is defined. For
// example, the controller's get_CoreWebView2 hands out an ICoreWebView2, and the environment's
// CreateWebResourceResponse produces an ICoreWebView2WebResourceResponse, although neither is
// defined when the lists are written.
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
// These args and handler types are declared ahead so that the handler lists and the args lists can
// refer to each other in either order.
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2WindowFeatures;

// The single expander. Each M(name, params) entry becomes a pure virtual method returning HRESULT
// with the COM calling convention, which matters on 32-bit x86 where it is stdcall. Every WebView2
// method reports through an HRESULT, so only the name and the parenthesized parameter list vary
// between entries.
#define QM_W2_DECLARE_PURE(name, params) virtual HRESULT STDMETHODCALLTYPE name params = 0;

// The environment's five methods, slots 3 to 7. CreateCoreWebView2Controller returns at once, and
// the controller arrives later through the completed handler's Invoke. CreateWebResourceResponse
// builds a response object that can then be handed to put_Response on the resource-requested args.
// The add/remove pair subscribes to new runtime versions with the shared token type.
#define QM_W2_ENVIRONMENT_METHODS(M)                                                                          \
  M(CreateCoreWebView2Controller, (HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler * \
                                                           handler))                                          \
  M(CreateWebResourceResponse, (IStream * content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,       \
                                ICoreWebView2WebResourceResponse** response))                                  \
  M(get_BrowserVersionString, (LPWSTR * versionInfo))                                                         \
  M(add_NewBrowserVersionAvailable,                                                                           \
    (ICoreWebView2NewBrowserVersionAvailableEventHandler * eventHandler, EventRegistrationToken * token))      \
  M(remove_NewBrowserVersionAvailable, (EventRegistrationToken token))

// The controller's 23 methods, slots 3 to 25. Properties follow the COM pattern: get_X writes
// through a pointer and put_X takes the value, each getter directly before its setter. The
// add_X/remove_X pairs share one EventRegistrationToken per subscription. GotFocus and LostFocus
// use one handler type. get_CoreWebView2 is the last entry and is how the frame reaches the
// ICoreWebView2 behind a controller. Bounds travel as a RECT by value, both alone and together
// with the zoom factor in SetBoundsAndZoomFactor.
#define QM_W2_CONTROLLER_METHODS(M)                                                                            \
  M(get_IsVisible, (BOOL * isVisible))                                                                         \
  M(put_IsVisible, (BOOL isVisible))                                                                           \
  M(get_Bounds, (RECT * bounds))                                                                               \
  M(put_Bounds, (RECT bounds))                                                                                 \
  M(get_ZoomFactor, (double* zoomFactor))                                                                      \
  M(put_ZoomFactor, (double zoomFactor))                                                                       \
  M(add_ZoomFactorChanged,                                                                                     \
    (ICoreWebView2ZoomFactorChangedEventHandler * eventHandler, EventRegistrationToken * token))               \
  M(remove_ZoomFactorChanged, (EventRegistrationToken token))                                                  \
  M(SetBoundsAndZoomFactor, (RECT bounds, double zoomFactor))                                                  \
  M(MoveFocus, (MoveFocusReason reason))                                                                       \
  M(add_MoveFocusRequested,                                                                                    \
    (ICoreWebView2MoveFocusRequestedEventHandler * eventHandler, EventRegistrationToken * token))              \
  M(remove_MoveFocusRequested, (EventRegistrationToken token))                                                 \
  M(add_GotFocus, (ICoreWebView2FocusChangedEventHandler * eventHandler, EventRegistrationToken * token))      \
  M(remove_GotFocus, (EventRegistrationToken token))                                                           \
  M(add_LostFocus, (ICoreWebView2FocusChangedEventHandler * eventHandler, EventRegistrationToken * token))     \
  M(remove_LostFocus, (EventRegistrationToken token))                                                          \
  M(add_AcceleratorKeyPressed,                                                                                 \
    (ICoreWebView2AcceleratorKeyPressedEventHandler * eventHandler, EventRegistrationToken * token))           \
  M(remove_AcceleratorKeyPressed, (EventRegistrationToken token))                                              \
  M(get_ParentWindow, (HWND * parentWindow))                                                                   \
  M(put_ParentWindow, (HWND parentWindow))                                                                     \
  M(NotifyParentWindowPositionChanged, ())                                                                     \
  M(Close, ())                                                                                                 \
  M(get_CoreWebView2, (ICoreWebView2 * *coreWebView2))

// The view's 58 methods, slots 3 to 60. Slot numbers count from the first entry at 3, so Navigate,
// the third entry, sits in slot 5, and removing any entry would move every later one. The
// frame-level navigation events reuse the top-level handler types, so one handler class can serve
// both. In AddWebResourceRequestedFilter and RemoveWebResourceRequestedFilter the const on
// by-value parameters does not change the signature or the vtable entry.
#define QM_W2_WEBVIEW_METHODS(M)                                                                               \
  M(get_Settings, (ICoreWebView2Settings * *settings))                                                         \
  M(get_Source, (LPWSTR * uri))                                                                                \
  M(Navigate, (LPCWSTR uri))                                                                                   \
  M(NavigateToString, (LPCWSTR htmlContent))                                                                   \
  M(add_NavigationStarting,                                                                                    \
    (ICoreWebView2NavigationStartingEventHandler * eventHandler, EventRegistrationToken * token))              \
  M(remove_NavigationStarting, (EventRegistrationToken token))                                                 \
  M(add_ContentLoading, (ICoreWebView2ContentLoadingEventHandler * eventHandler, EventRegistrationToken * token)) \
  M(remove_ContentLoading, (EventRegistrationToken token))                                                     \
  M(add_SourceChanged, (ICoreWebView2SourceChangedEventHandler * eventHandler, EventRegistrationToken * token)) \
  M(remove_SourceChanged, (EventRegistrationToken token))                                                      \
  M(add_HistoryChanged, (ICoreWebView2HistoryChangedEventHandler * eventHandler, EventRegistrationToken * token)) \
  M(remove_HistoryChanged, (EventRegistrationToken token))                                                     \
  M(add_NavigationCompleted,                                                                                   \
    (ICoreWebView2NavigationCompletedEventHandler * eventHandler, EventRegistrationToken * token))             \
  M(remove_NavigationCompleted, (EventRegistrationToken token))                                                \
  M(add_FrameNavigationStarting,                                                                               \
    (ICoreWebView2NavigationStartingEventHandler * eventHandler, EventRegistrationToken * token))              \
  M(remove_FrameNavigationStarting, (EventRegistrationToken token))                                            \
  M(add_FrameNavigationCompleted,                                                                              \
    (ICoreWebView2NavigationCompletedEventHandler * eventHandler, EventRegistrationToken * token))             \
  M(remove_FrameNavigationCompleted, (EventRegistrationToken token))                                           \
  M(add_ScriptDialogOpening,                                                                                   \
    (ICoreWebView2ScriptDialogOpeningEventHandler * eventHandler, EventRegistrationToken * token))             \
  M(remove_ScriptDialogOpening, (EventRegistrationToken token))                                                \
  M(add_PermissionRequested,                                                                                   \
    (ICoreWebView2PermissionRequestedEventHandler * eventHandler, EventRegistrationToken * token))             \
  M(remove_PermissionRequested, (EventRegistrationToken token))                                                \
  M(add_ProcessFailed, (ICoreWebView2ProcessFailedEventHandler * eventHandler, EventRegistrationToken * token)) \
  M(remove_ProcessFailed, (EventRegistrationToken token))                                                      \
  M(AddScriptToExecuteOnDocumentCreated,                                                                       \
    (LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler * handler))          \
  M(RemoveScriptToExecuteOnDocumentCreated, (LPCWSTR id))                                                      \
  M(ExecuteScript, (LPCWSTR javaScript, ICoreWebView2ExecuteScriptCompletedHandler * handler))                 \
  M(CapturePreview, (CapturePreviewImageFormat imageFormat, IStream * imageStream,                             \
                     ICoreWebView2CapturePreviewCompletedHandler * handler))                                   \
  M(Reload, ())                                                                                                \
  M(PostWebMessageAsJson, (LPCWSTR webMessageAsJson))                                                          \
  M(PostWebMessageAsString, (LPCWSTR webMessageAsString))                                                      \
  M(add_WebMessageReceived, (ICoreWebView2WebMessageReceivedEventHandler * handler, EventRegistrationToken * token)) \
  M(remove_WebMessageReceived, (EventRegistrationToken token))                                                 \
  M(CallDevToolsProtocolMethod, (LPCWSTR methodName, LPCWSTR parametersAsJson,                                 \
                                 ICoreWebView2CallDevToolsProtocolMethodCompletedHandler * handler))           \
  M(get_BrowserProcessId, (UINT32 * value))                                                                    \
  M(get_CanGoBack, (BOOL * canGoBack))                                                                         \
  M(get_CanGoForward, (BOOL * canGoForward))                                                                   \
  M(GoBack, ())                                                                                                \
  M(GoForward, ())                                                                                             \
  M(GetDevToolsProtocolEventReceiver, (LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver * *receiver)) \
  M(Stop, ())                                                                                                  \
  M(add_NewWindowRequested,                                                                                    \
    (ICoreWebView2NewWindowRequestedEventHandler * eventHandler, EventRegistrationToken * token))              \
  M(remove_NewWindowRequested, (EventRegistrationToken token))                                                 \
  M(add_DocumentTitleChanged,                                                                                  \
    (ICoreWebView2DocumentTitleChangedEventHandler * eventHandler, EventRegistrationToken * token))            \
  M(remove_DocumentTitleChanged, (EventRegistrationToken token))                                               \
  M(get_DocumentTitle, (LPWSTR * title))                                                                       \
  M(AddHostObjectToScript, (LPCWSTR name, VARIANT * object))                                                   \
  M(RemoveHostObjectFromScript, (LPCWSTR name))                                                                \
  M(OpenDevToolsWindow, ())                                                                                    \
  M(add_ContainsFullScreenElementChanged,                                                                      \
    (ICoreWebView2ContainsFullScreenElementChangedEventHandler * eventHandler, EventRegistrationToken * token)) \
  M(remove_ContainsFullScreenElementChanged, (EventRegistrationToken token))                                   \
  M(get_ContainsFullScreenElement, (BOOL * containsFullScreenElement))                                         \
  M(add_WebResourceRequested,                                                                                  \
    (ICoreWebView2WebResourceRequestedEventHandler * eventHandler, EventRegistrationToken * token))            \
  M(remove_WebResourceRequested, (EventRegistrationToken token))                                               \
  M(AddWebResourceRequestedFilter, (const LPCWSTR uri, const WebResourceContext resourceContext))              \
  M(RemoveWebResourceRequestedFilter, (const LPCWSTR uri, const WebResourceContext resourceContext))           \
  M(add_WindowCloseRequested,                                                                                  \
    (ICoreWebView2WindowCloseRequestedEventHandler * eventHandler, EventRegistrationToken * token))            \
  M(remove_WindowCloseRequested, (EventRegistrationToken token))

// The settings' 18 methods, slots 3 to 20, as nine getter/setter pairs with the getter first.
// Swapping a pair would send a put_ call to a get_ slot. BOOL is used instead of bool because the
// runtime reads and writes a four-byte int.
#define QM_W2_SETTINGS_METHODS(M)                                                                              \
  M(get_IsScriptEnabled, (BOOL * isScriptEnabled))                                                             \
  M(put_IsScriptEnabled, (BOOL isScriptEnabled))                                                               \
  M(get_IsWebMessageEnabled, (BOOL * isWebMessageEnabled))                                                     \
  M(put_IsWebMessageEnabled, (BOOL isWebMessageEnabled))                                                       \
  M(get_AreDefaultScriptDialogsEnabled, (BOOL * areDefaultScriptDialogsEnabled))                               \
  M(put_AreDefaultScriptDialogsEnabled, (BOOL areDefaultScriptDialogsEnabled))                                 \
  M(get_IsStatusBarEnabled, (BOOL * isStatusBarEnabled))                                                       \
  M(put_IsStatusBarEnabled, (BOOL isStatusBarEnabled))                                                         \
  M(get_AreDevToolsEnabled, (BOOL * areDevToolsEnabled))                                                       \
  M(put_AreDevToolsEnabled, (BOOL areDevToolsEnabled))                                                         \
  M(get_AreDefaultContextMenusEnabled, (BOOL * enabled))                                                       \
  M(put_AreDefaultContextMenusEnabled, (BOOL enabled))                                                         \
  M(get_AreHostObjectsAllowed, (BOOL * allowed))                                                               \
  M(put_AreHostObjectsAllowed, (BOOL allowed))                                                                 \
  M(get_IsZoomControlEnabled, (BOOL * enabled))                                                                \
  M(put_IsZoomControlEnabled, (BOOL enabled))                                                                  \
  M(get_IsBuiltInErrorPageEnabled, (BOOL * enabled))                                                           \
  M(put_IsBuiltInErrorPageEnabled, (BOOL enabled))

// The resource-requested args' five methods, slots 3 to 7. put_Response is how a handler supplies
// its own reply, for example one made by the environment's CreateWebResourceResponse.
// get_ResourceContext reports one of the WebResourceContext values that the filters match on.
#define QM_W2_RESOURCE_REQUESTED_ARGS_METHODS(M)                                                               \
  M(get_Request, (ICoreWebView2WebResourceRequest * *request))                                                 \
  M(get_Response, (ICoreWebView2WebResourceResponse * *response))                                              \
  M(put_Response, (ICoreWebView2WebResourceResponse * response))                                               \
  M(GetDeferral, (ICoreWebView2Deferral * *deferral))                                                          \
  M(get_ResourceContext, (WebResourceContext * context))

// The request's seven methods, slots 3 to 9. Uri, method and body each have a getter and a setter,
// and the body is an IStream. The headers come back only as the opaque header object.
#define QM_W2_RESOURCE_REQUEST_METHODS(M)                                                                      \
  M(get_Uri, (LPWSTR * uri))                                                                                   \
  M(put_Uri, (LPCWSTR uri))                                                                                    \
  M(get_Method, (LPWSTR * method))                                                                             \
  M(put_Method, (LPCWSTR method))                                                                              \
  M(get_Content, (IStream * *content))                                                                         \
  M(put_Content, (IStream * content))                                                                          \
  M(get_Headers, (ICoreWebView2HttpRequestHeaders * *headers))

// The response's seven methods, slots 3 to 9. get_Content and put_Content share their names with
// the request's but are separate slots in a separate vtable, so the two lists can change
// independently. The status code is a plain int, and the reason phrase is a wide string.
#define QM_W2_RESOURCE_RESPONSE_METHODS(M)                                                                     \
  M(get_Content, (IStream * *content))                                                                         \
  M(put_Content, (IStream * content))                                                                          \
  M(get_Headers, (ICoreWebView2HttpResponseHeaders * *headers))                                                \
  M(get_StatusCode, (int* statusCode))                                                                         \
  M(put_StatusCode, (int statusCode))                                                                          \
  M(get_ReasonPhrase, (LPWSTR * reasonPhrase))                                                                 \
  M(put_ReasonPhrase, (LPCWSTR reasonPhrase))

// The web-message args' three methods, slots 3 to 5. get_Source here is unrelated to
// ICoreWebView2::get_Source despite the shared name, because each struct has its own vtable. All
// three hand back the text through LPWSTR*.
#define QM_W2_WEB_MESSAGE_ARGS_METHODS(M)                                                                      \
  M(get_Source, (LPWSTR * value))                                                                              \
  M(get_WebMessageAsJson, (LPWSTR * value))                                                                    \
  M(TryGetWebMessageAsString, (LPWSTR * value))

// The navigation-starting args' seven methods, slots 3 to 9. put_Cancel is the only setter, and it
// is the one a handler uses to stop the navigation. get_NavigationId is a 64-bit value.
#define QM_W2_NAVIGATION_STARTING_ARGS_METHODS(M)                                                              \
  M(get_Uri, (LPWSTR * uri))                                                                                   \
  M(get_IsUserInitiated, (BOOL * isUserInitiated))                                                             \
  M(get_IsRedirected, (BOOL * isRedirected))                                                                   \
  M(get_RequestHeaders, (ICoreWebView2HttpRequestHeaders * *requestHeaders))                                   \
  M(get_Cancel, (BOOL * cancel))                                                                               \
  M(put_Cancel, (BOOL cancel))                                                                                 \
  M(get_NavigationId, (UINT64 * navigationId))

// The new-window args' eight methods, slots 3 to 10. Here put_NewWindow comes before
// get_NewWindow, and put_Handled before get_Handled, unlike the getter-first order of the other
// lists. The order is the runtime's vtable order and must be kept as written. get_WindowFeatures
// hands out a type that is only forward-declared.
#define QM_W2_NEW_WINDOW_ARGS_METHODS(M)                                                                       \
  M(get_Uri, (LPWSTR * uri))                                                                                   \
  M(put_NewWindow, (ICoreWebView2 * newWindow))                                                                \
  M(get_NewWindow, (ICoreWebView2 * *newWindow))                                                               \
  M(put_Handled, (BOOL handled))                                                                               \
  M(get_Handled, (BOOL * handled))                                                                             \
  M(get_IsUserInitiated, (BOOL * isUserInitiated))                                                             \
  M(GetDeferral, (ICoreWebView2Deferral * *deferral))                                                          \
  M(get_WindowFeatures, (ICoreWebView2WindowFeatures * *value))

// The handlers that the frame implements: one method each, Invoke.
#define QM_W2_ENVIRONMENT_COMPLETED_METHODS(M) M(Invoke, (HRESULT errorCode, ICoreWebView2Environment * result))
// The controller-creation completion, which the frame implements. The runtime calls its Invoke,
// slot 3, with an error code and the controller, and the caller must look at both.
#define QM_W2_CONTROLLER_COMPLETED_METHODS(M) M(Invoke, (HRESULT errorCode, ICoreWebView2Controller * result))
// Event handlers take the sending ICoreWebView2 first and the event's own args second, both as raw
// interface pointers.
#define QM_W2_RESOURCE_REQUESTED_HANDLER_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebResourceRequestedEventArgs * args))
// Called for each message a page posts. The message is read through the args' getters.
#define QM_W2_WEB_MESSAGE_HANDLER_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2WebMessageReceivedEventArgs * args))
// Also serves add_FrameNavigationStarting, since that event takes the same handler type.
#define QM_W2_NAVIGATION_STARTING_HANDLER_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NavigationStartingEventArgs * args))
// Called when a page asks for a new window. The args expose the target uri and the Handled and
// NewWindow properties.
#define QM_W2_NEW_WINDOW_HANDLER_METHODS(M) \
  M(Invoke, (ICoreWebView2 * sender, ICoreWebView2NewWindowRequestedEventArgs * args))

// Expands one interface into a struct deriving from IUnknown, so QueryInterface, AddRef and
// Release take slots 0 to 2. The struct gets a constexpr GUID kIid, built from three leading
// fields and eight trailing bytes, plus the pure methods from its list. With no data members and
// only virtual functions, each object's layout is just the vtable pointer, as a COM object's is. A
// static constexpr member is implicitly inline, so every includer shares one kIid without a
// separate definition.
#define QM_W2_INTERFACE(name, d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7, methods) \
  struct name : IUnknown {                                                         \
    static constexpr GUID kIid = {d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};   \
    methods(QM_W2_DECLARE_PURE)                                                    \
  };

// Each expansion needs only the forward declarations above, so the order of these lines carries no
// meaning. What must match the runtime is each id and each method list. The macro is undefined
// after the last use, while the method lists and QM_W2_DECLARE_PURE stay defined for other
// includers.
QM_W2_INTERFACE(ICoreWebView2Environment, 0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1,
                0xFC, QM_W2_ENVIRONMENT_METHODS)
QM_W2_INTERFACE(ICoreWebView2Controller, 0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33,
                0x4F, QM_W2_CONTROLLER_METHODS)
QM_W2_INTERFACE(ICoreWebView2, 0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E,
                QM_W2_WEBVIEW_METHODS)
QM_W2_INTERFACE(ICoreWebView2Settings, 0xE562E4F0, 0xD7FA, 0x43AC, 0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00,
                QM_W2_SETTINGS_METHODS)
QM_W2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, 0x453E667F, 0x12C7, 0x49D4, 0xBE, 0x6D, 0xDD, 0xBE,
                0x79, 0x56, 0xF5, 0x7A, QM_W2_RESOURCE_REQUESTED_ARGS_METHODS)
QM_W2_INTERFACE(ICoreWebView2WebResourceRequest, 0x97055CD4, 0x512C, 0x4264, 0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE,
                0xA6, 0xA5, QM_W2_RESOURCE_REQUEST_METHODS)
QM_W2_INTERFACE(ICoreWebView2WebResourceResponse, 0xAAFCC94F, 0xFA27, 0x48FD, 0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A,
                0xAE, 0xC9, QM_W2_RESOURCE_RESPONSE_METHODS)
QM_W2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, 0x0F99A40C, 0xE962, 0x4207, 0x9E, 0x92, 0xE3, 0xD5, 0x42,
                0xEF, 0xF8, 0x49, QM_W2_WEB_MESSAGE_ARGS_METHODS)
QM_W2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5,
                0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D, QM_W2_ENVIRONMENT_COMPLETED_METHODS)
QM_W2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27,
                0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C, QM_W2_CONTROLLER_COMPLETED_METHODS)
QM_W2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, 0xAB00B74C, 0x15F1, 0x4646, 0x80, 0xE8, 0xE7, 0x63,
                0x41, 0xD2, 0x5D, 0x71, QM_W2_RESOURCE_REQUESTED_HANDLER_METHODS)
QM_W2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, 0x57213F19, 0x00E6, 0x49FA, 0x8E, 0x07, 0x89, 0x8E,
                0xA0, 0x1E, 0xCB, 0xD2, QM_W2_WEB_MESSAGE_HANDLER_METHODS)
QM_W2_INTERFACE(ICoreWebView2NavigationStartingEventHandler, 0x9ADBE429, 0xF36D, 0x432B, 0x9D, 0xDC, 0xF8, 0x88,
                0x1F, 0xBD, 0x76, 0xE3, QM_W2_NAVIGATION_STARTING_HANDLER_METHODS)
QM_W2_INTERFACE(ICoreWebView2NavigationStartingEventArgs, 0x5B495469, 0xE119, 0x438A, 0x9B, 0x18, 0x76, 0x04, 0xF2,
                0x5F, 0x2E, 0x49, QM_W2_NAVIGATION_STARTING_ARGS_METHODS)
QM_W2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, 0xD4C185FE, 0xC81C, 0x4989, 0x97, 0xAF, 0x2D, 0x3F,
                0xA7, 0xAB, 0x56, 0x51, QM_W2_NEW_WINDOW_HANDLER_METHODS)
QM_W2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, 0x34ACB11C, 0xFC37, 0x4418, 0x91, 0x32, 0xF9, 0xC2, 0x1D,
                0x1E, 0xAF, 0xB9, QM_W2_NEW_WINDOW_ARGS_METHODS)

#undef QM_W2_INTERFACE

}  // namespace qm::platform::frame::webview2
