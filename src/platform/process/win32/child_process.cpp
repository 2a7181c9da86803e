// Windows children: CreateProcessW with the caller's creation flags (CREATE_NO_WINDOW for
// hidden commands). With the null device as standard input, output and error, that is the
// one handle inherited; otherwise no handle is inherited and the child gets the system's
// standard handles (the console, when there is one). The command line is written by the
// standard quoting rules, so the child reads back exactly the argument list it was given.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process/child_process.h"
#include "platform/process/command_line.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf16.h"

namespace qm::platform::process {

// ended records that the process was seen to exit or was terminated, so terminate_and_wait does
// not kill it again; the handles stay open until close_handles.
struct ChildProcess::Impl {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  bool ended = false;

  // Both handles are set to null, so calling this again, as the destructor does after
  // terminate_and_wait, closes nothing twice.
  void close_handles() {
    if (thread != nullptr) CloseHandle(thread);
    if (process != nullptr) CloseHandle(process);
    thread = nullptr;
    process = nullptr;
  }
  ~Impl() { close_handles(); }
};

namespace {

using platform::win32::Handle;

// The attribute list that limits inheritance to the listed handles.
class InheritList {
 public:
  explicit InheritList(HANDLE* handle) {
    SIZE_T size = 0;
    // This first call only reports the size needed for one attribute; if the size is zero, ok_
    // stays false and start passes no list.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    // `handle` must stay valid while the list is in use, so start passes the address of a local
    // that lives across CreateProcessW.
    ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handle, sizeof(HANDLE),
                                    nullptr, nullptr) != 0;
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    // The list is deleted only if it was initialised.
    if (initialised_) DeleteProcThreadAttributeList(get());
  }
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
  }

 private:
  std::vector<unsigned char> buffer_;
  bool initialised_ = false;
  bool ok_ = false;
};

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const ProcessCommand& command) {
  // A given whole line is used untouched; otherwise the line is built from program and arguments,
  // which gives nothing when the program holds a double quote.
  std::optional<std::string> line = command.whole_command_line
                                        ? command.whole_command_line
                                        : windows_command_line(command.program, command.arguments);
  if (!line) return std::nullopt;
  std::optional<std::wstring> program = platform::win32::to_utf16(command.program);
  std::optional<std::wstring> wide_line = platform::win32::to_utf16(*line);
  // A NUL inside either text would cut it short for the wide-string API, so such a command is
  // refused, as is an empty program.
  if (!program || !wide_line || program->empty() || program->find(L'\0') != std::wstring::npos ||
      wide_line->find(L'\0') != std::wstring::npos) {
    return std::nullopt;
  }

  PROCESS_INFORMATION info{};
  // CreateProcessW may write into its command-line buffer, so it gets a writable, NUL-terminated
  // copy.
  std::vector<wchar_t> mutable_line(wide_line->begin(), wide_line->end());
  mutable_line.push_back(L'\0');
  // Environment and working folder are inherited.
  if (command.streams != Streams::kNullDevice) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Handle inheritance is off and no standard handles are set, so the child gets the system's
    // default ones.
    if (!CreateProcessW(program->c_str(), mutable_line.data(), nullptr, nullptr, FALSE, command.creation_flags,
                        nullptr, nullptr, &startup, &info)) {
      return std::nullopt;
    }
  } else {
    // The null device is opened inheritable so that it can be listed and passed as all three
    // standard streams; Handle closes this process's copy when start returns.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device.valid()) return std::nullopt;

    HANDLE inherited = null_device.get();
    InheritList inherit_list(&inherited);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device.get();
    startup.StartupInfo.hStdOutput = null_device.get();
    startup.StartupInfo.hStdError = null_device.get();
    DWORD flags = command.creation_flags;
    // Without the list, the child is still created with inheritance on, only not limited to the
    // null device.
    if (inherit_list.ok()) {
      startup.lpAttributeList = inherit_list.get();
      flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (!CreateProcessW(program->c_str(), mutable_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
      return std::nullopt;
    }
  }
  // The thread handle is kept only to be closed together with the process handle.
  std::unique_ptr<Impl, ImplDeleter> impl(new Impl());
  impl->process = info.hProcess;
  impl->thread = info.hThread;
  return ChildProcess(std::move(impl));
}

void ChildProcess::ImplDeleter::operator()(Impl* impl) const noexcept { delete impl; }

ChildProcess::Status ChildProcess::poll() {
  Status result;
  if (!impl_ || impl_->process == nullptr) {
    result.state = Status::State::kQueryFailed;
    return result;
  }
  const DWORD wait = WaitForSingleObject(impl_->process, 0);
  if (wait == WAIT_TIMEOUT) {
    result.state = Status::State::kRunning;
    return result;
  }
  DWORD code = 0;
  // WAIT_FAILED, any other wait result, or an unreadable exit code all count as a failed query.
  if (wait != WAIT_OBJECT_0 || !GetExitCodeProcess(impl_->process, &code)) {
    result.state = Status::State::kQueryFailed;
    return result;
  }
  impl_->ended = true;
  result.state = Status::State::kExited;
  result.exit_code = code;
  return result;
}

void ChildProcess::terminate_and_wait() {
  if (!impl_) return;
  if (impl_->process != nullptr && !impl_->ended) {
    // The child gets exit code 1, but since the handles are closed below, a later poll reports
    // kQueryFailed instead of reading it.
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, INFINITE);
    impl_->ended = true;
  }
  impl_->close_handles();
}

void ChildProcess::release() {
  if (!impl_) return;
  // Closing the handles leaves the child running; Windows needs no wait to collect its exit.
  impl_->close_handles();
  impl_.reset();
}

}  // namespace qm::platform::process
