// Child processes on Windows. Each child starts suspended, joins a job
// object of its own that kills every process in it when its last handle
// closes, and only then runs: whatever it starts joins the job too. Only we
// hold the job's handle and it is not inherited, so when hoardwick ends, in
// any way, the system closes it and the whole tree ends with it.
//
// The child inherits exactly three handles (the NUL device as stdin and
// the write ends of two pipes), named in an explicit inheritance list, so
// no connection or pipe of ours leaks into it. The pipes are read without
// threads: PeekNamedPipe says what is there, ReadFile takes it.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "core/errors.h"
#include "platform/interrupt.h"
#include "platform/subprocess.h"
#include "platform/wide_text.h"

namespace hw {
namespace {

std::string last_error_text() { return system_error_text(GetLastError()); }

// Every handle closed once, by its owner.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(HANDLE handle = nullptr) {
    if (h) CloseHandle(h);
    h = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  HANDLE release() {
    HANDLE r = h;
    h = nullptr;
    return r;
  }
};

bool has_separator(const std::string& name) {
  return name.find_first_of("/\\:") != std::string::npos;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The program file that `name` means: as given when it names a directory,
// else the first match in the directories of PATH; ".exe" is tried after
// the name as given. Empty when there is none.
std::wstring find_program(const std::string& name) {
  std::wstring wide = widen(name);
  auto candidates = [](const std::wstring& base) {
    return std::vector<std::wstring>{base, base + L".exe"};
  };
  if (has_separator(name)) {
    for (const auto& c : candidates(wide)) {
      if (is_file(c)) return c;
    }
    return L"";
  }
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find(L';', begin);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(begin, end - begin);
    begin = end + 1;
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const auto& c : candidates(dir + wide)) {
      if (is_file(c)) return c;
    }
  }
  return L"";
}

// The environment block: ours, with `env` set or replaced (names compared
// without case, as Windows does).
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::wstring> entries;
  wchar_t* ours = GetEnvironmentStringsW();
  for (const wchar_t* e = ours; e && *e; e += wcslen(e) + 1) {
    std::wstring entry(e);
    bool replaced = false;
    for (const auto& [k, v] : env) {
      std::wstring key = widen(k) + L"=";
      if (entry.size() >= key.size() &&
          CompareStringOrdinal(entry.c_str(), static_cast<int>(key.size()), key.c_str(),
                               static_cast<int>(key.size()), TRUE) == CSTR_EQUAL) {
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(entry);
  }
  if (ours) FreeEnvironmentStringsW(ours);
  for (const auto& [k, v] : env) entries.push_back(widen(k) + L"=" + widen(v));
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

// Reads what the pipe holds now into `buf`; false once the pipe has ended.
bool drain(HANDLE pipe, std::string& buf) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
  while (available > 0) {
    char chunk[4096];
    DWORD got = 0;
    DWORD want = std::min<DWORD>(available, sizeof chunk);
    if (!ReadFile(pipe, chunk, want, &got, nullptr) || got == 0) return false;
    buf.append(chunk, got);
    available -= got;
  }
  return true;
}

// What the child inherits: the NUL device as stdin and the write ends of
// the pipes, whose read ends stay ours.
struct ChildHandles {
  Handle null_in, out_read, out_write, err_read, err_write;
};

// Opens the child's handles; only the ones it inherits are inheritable.
void open_child_handles(ChildHandles& h, const std::string& name) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!CreatePipe(&out_r, &out_w, &inheritable, 0)) {
    throw ProcessError("cannot create pipes for " + name + ": " + last_error_text());
  }
  h.out_read.reset(out_r);
  h.out_write.reset(out_w);
  if (!CreatePipe(&err_r, &err_w, &inheritable, 0)) {
    throw ProcessError("cannot create pipes for " + name + ": " + last_error_text());
  }
  h.err_read.reset(err_r);
  h.err_write.reset(err_w);
  SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
  h.null_in.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!h.null_in.h) throw ProcessError("cannot open NUL for " + name + ": " + last_error_text());
}

// The attribute list that makes a child inherit exactly the three handles
// of ChildHandles; the list points into this object, which must outlive
// CreateProcessW.
class InheritOnly {
 public:
  InheritOnly(const ChildHandles& h, const std::string& name)
      : handles_{h.null_in.h, h.out_write.h, h.err_write.h} {
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    buffer_.resize(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
      throw ProcessError("cannot start " + name + ": " + last_error_text());
    }
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr)) {
      throw ProcessError("cannot start " + name + ": " + last_error_text());
    }
  }
  ~InheritOnly() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  HANDLE handles_[3];
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job object that kills every process in it when its last handle closes.
void make_kill_on_close_job(Handle& job, const std::string& name) {
  job.reset(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.h ||
      !SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    throw ProcessError("cannot create a job object for " + name + ": " + last_error_text());
  }
}

// Starts `program` suspended, with the child's handles as its standard
// ones, in a process group of its own.
PROCESS_INFORMATION start_suspended(const std::wstring& program, const SpawnOptions& options,
                                    const ChildHandles& h, const InheritOnly& inherit) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = h.null_in.h;
  startup.StartupInfo.hStdOutput = h.out_write.h;
  startup.StartupInfo.hStdError = h.err_write.h;
  startup.lpAttributeList = inherit.list();

  std::wstring command_line = widen(windows_command_line(options.argv));
  std::wstring environment = environment_block(options.env);
  PROCESS_INFORMATION info{};
  // Its own process group: the console's Ctrl+C is ours to handle, as on
  // POSIX, where the child has a process group of its own.
  BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                    EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP,
                                environment.data(), nullptr, &startup.StartupInfo, &info);
  DWORD start_error = GetLastError();
  if (!started) {
    throw ProcessError("cannot start " + options.argv[0] + ": " + system_error_text(start_error));
  }
  return info;
}

// Puts the suspended child into the job; on failure it ends there.
void join_job(HANDLE job, HANDLE process, const std::string& name) {
  if (!AssignProcessToJobObject(job, process)) {
    std::string why = last_error_text();
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    throw ProcessError("cannot start " + name + " in a job object: " + why);
  }
}

}  // namespace

struct Subprocess::Impl {
  Handle process;
  Handle job;
  Handle out, err;  // read ends; null once ended
  int pid = -1;
  std::optional<int> status;
  std::string out_buf, err_buf;
};

Subprocess::Subprocess(const SpawnOptions& options) : impl_(std::make_unique<Impl>()) {
  if (options.argv.empty()) throw ProcessError("no program given");
  const std::string& name = options.argv[0];
  std::wstring program = find_program(name);
  if (program.empty()) throw ProcessError("cannot start " + name + ": not found");

  ChildHandles handles;
  open_child_handles(handles, name);
  InheritOnly inherit(handles, name);
  make_kill_on_close_job(impl_->job, name);
  PROCESS_INFORMATION info = start_suspended(program, options, handles, inherit);
  impl_->process.reset(info.hProcess);
  Handle thread(info.hThread);
  join_job(impl_->job.h, info.hProcess, name);
  ResumeThread(info.hThread);
  impl_->pid = static_cast<int>(info.dwProcessId);
  impl_->out.reset(handles.out_read.release());
  impl_->err.reset(handles.err_read.release());
}

Subprocess::~Subprocess() { stop(); }

int Subprocess::pid() const { return impl_->pid; }

std::optional<OutputLine> Subprocess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Impl& s = *impl_;
  for (;;) {
    for (auto [buf, stream] : {std::pair{&s.out_buf, OutputStream::kStdout},
                               std::pair{&s.err_buf, OutputStream::kStderr}}) {
      size_t nl = buf->find('\n');
      if (nl != std::string::npos) {
        std::string text = buf->substr(0, nl);
        buf->erase(0, nl + 1);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return OutputLine{stream, std::move(text)};
      }
    }
    if (!s.out.h && !s.err.h) {
      for (auto [buf, stream] : {std::pair{&s.out_buf, OutputStream::kStdout},
                                 std::pair{&s.err_buf, OutputStream::kStderr}}) {
        if (!buf->empty()) {
          std::string text = std::move(*buf);
          buf->clear();
          if (text.back() == '\r') text.pop_back();
          return OutputLine{stream, std::move(text)};
        }
      }
      return std::nullopt;
    }
    throw_if_interrupted();
    bool got = false;
    for (auto [pipe, buf] : {std::pair{&s.out, &s.out_buf}, std::pair{&s.err, &s.err_buf}}) {
      if (!pipe->h) continue;
      size_t before = buf->size();
      if (!drain(pipe->h, *buf)) pipe->reset();
      got = got || buf->size() != before || !pipe->h;
    }
    if (got) continue;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Subprocess::run_to_end(const std::function<void(const OutputLine&)>& on_line) {
  for (;;) {
    auto line = read_line(std::chrono::milliseconds(1000));
    if (line) {
      on_line(*line);
    } else if (!impl_->out.h && !impl_->err.h) {
      break;
    }
  }
  for (;;) {
    if (auto status = try_wait()) return *status;
    throw_if_interrupted();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> Subprocess::try_wait() {
  if (impl_->status || !impl_->process.h) return impl_->status;
  if (WaitForSingleObject(impl_->process.h, 0) == WAIT_OBJECT_0) {
    DWORD code = 1;
    GetExitCodeProcess(impl_->process.h, &code);
    impl_->status = static_cast<int>(code);
  }
  return impl_->status;
}

void Subprocess::stop(std::chrono::milliseconds grace) {
  Impl& s = *impl_;
  if (s.process.h) {
    // Windows has no TERM: a console program in a process group of its own
    // gets Ctrl+Break, which ends it unless it handles it.
    if (!try_wait()) {
      GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(s.pid));
      WaitForSingleObject(s.process.h, static_cast<DWORD>(grace.count()));
    }
    // The job may hold grandchildren (the browser under chromedriver) even
    // after the child itself has ended.
    if (s.job.h) TerminateJobObject(s.job.h, 1);
    WaitForSingleObject(s.process.h, INFINITE);
    try_wait();
    s.process.reset();
    s.pid = -1;
  }
  s.job.reset();
  s.out.reset();
  s.err.reset();
}

}  // namespace hw
