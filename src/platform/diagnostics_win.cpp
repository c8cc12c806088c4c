// Crash-report facilities on Windows: the stack of the calling thread, of
// each throw and of a fault, local time stamps and the append-only log.
//
// The stack of a failure is taken where it is thrown: by the time a handler
// catches it, the frames that failed are gone. GCC's C++ throw on Windows
// raises a Windows exception (STATUS_GCC_THROW) before anything unwinds; a
// vectored handler sees it first and notes the thrower's return addresses
// (cheap: no names). Names come only when a report is written, from the
// module's own COFF symbol table (MinGW keeps one in an unstripped image;
// DbgHelp would need PDB files and cannot read GCC's DWARF), demangled.

#include <windows.h>

#include <aclapi.h>
#include <cxxabi.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/owner_win.h"
#include "platform/platform.h"
#include "platform/throw_records.h"
#include "platform/utf16_win.h"

namespace dalvo::platform {

namespace {

using throws::kMaxFrames;

// ---- Names from the COFF symbol table ----------------------------------------

struct Function {
  DWORD rva;
  DWORD sectionEnd;  // the end of its section (an RVA): no frame past it is its
  std::string name;  // as the linker has it (mangled)
};

struct ModuleNames {
  std::string file;                 // the module's file name, without its folder
  std::vector<Function> functions;  // by rva
};

bool readAt(HANDLE file, std::uint64_t offset, void* into, DWORD size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  return ReadFile(file, into, size, &got, &at) && got == size;
}

// The functions the image file at path names in its COFF symbol table; none
// when it has no table (stripped, or not built by MinGW).
std::vector<Function> coffFunctions(const std::wstring& path) {
  std::vector<Function> out;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return out;
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(file, &fileSize) || !readAt(file, 0, &dos, sizeof dos) ||
      dos.e_magic != IMAGE_DOS_SIGNATURE || !readAt(file, dos.e_lfanew, &signature, 4) ||
      signature != IMAGE_NT_SIGNATURE || !readAt(file, dos.e_lfanew + 4, &header, sizeof header) ||
      header.PointerToSymbolTable == 0 || header.NumberOfSymbols == 0) {
    CloseHandle(file);
    return out;
  }
  std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
  const std::uint64_t sectionsAt =
      dos.e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER) + header.SizeOfOptionalHeader;
  const std::uint64_t symbolsAt = header.PointerToSymbolTable;
  const std::uint64_t symbolsSize = std::uint64_t{header.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
  DWORD stringsSize = 0;
  std::vector<unsigned char> symbols;
  std::vector<char> strings;
  const auto size = static_cast<std::uint64_t>(fileSize.QuadPart);
  constexpr std::uint64_t kTableLimit = 1u << 30;  // a table past this is not a symbol table
  const bool fits = symbolsAt + symbolsSize + 4 <= size && symbolsSize < kTableLimit;
  if (fits &&
      readAt(file, sectionsAt, sections.data(),
             static_cast<DWORD>(sections.size() * sizeof(IMAGE_SECTION_HEADER))) &&
      readAt(file, symbolsAt + symbolsSize, &stringsSize, 4) &&
      symbolsAt + symbolsSize + stringsSize <= size && stringsSize < kTableLimit) {
    symbols.resize(symbolsSize);
    strings.resize(std::max<DWORD>(stringsSize, 4) + 1, '\0');
    if (!readAt(file, symbolsAt, symbols.data(), static_cast<DWORD>(symbolsSize)) ||
        (stringsSize > 4 && !readAt(file, symbolsAt + symbolsSize, strings.data(), stringsSize))) {
      symbols.clear();
    }
  }
  CloseHandle(file);
  for (std::size_t i = 0; i + IMAGE_SIZEOF_SYMBOL <= symbols.size();) {
    IMAGE_SYMBOL sym;
    std::memcpy(&sym, symbols.data() + i, IMAGE_SIZEOF_SYMBOL);
    i += IMAGE_SIZEOF_SYMBOL * (1 + std::size_t{sym.NumberOfAuxSymbols});
    const bool function = (sym.Type & 0x30) == (IMAGE_SYM_DTYPE_FUNCTION << 4);
    const bool named =
        sym.StorageClass == IMAGE_SYM_CLASS_EXTERNAL || sym.StorageClass == IMAGE_SYM_CLASS_STATIC;
    if (!function || !named || sym.SectionNumber <= 0 ||
        sym.SectionNumber > static_cast<SHORT>(sections.size()))
      continue;
    const IMAGE_SECTION_HEADER& section = sections[sym.SectionNumber - 1];
    if (!(section.Characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE))) continue;
    std::string name;
    if (sym.N.Name.Short != 0) {
      name.assign(reinterpret_cast<const char*>(sym.N.ShortName),
                  strnlen(reinterpret_cast<const char*>(sym.N.ShortName), 8));
    } else if (sym.N.Name.Long >= 4 && sym.N.Name.Long < strings.size()) {
      name = &strings[sym.N.Name.Long];  // the table ends with a NUL of ours
    }
    if (name.empty()) continue;
    out.push_back(
        {section.VirtualAddress + sym.Value,
         section.VirtualAddress + std::max(section.Misc.VirtualSize, section.SizeOfRawData),
         std::move(name)});
  }
  std::sort(out.begin(), out.end(),
            [](const Function& a, const Function& b) { return a.rva < b.rva; });
  return out;
}

// Each module's names, read once, on the first report that needs them. A
// fault's report may find the lock held by the thread that faulted: it then
// reads the names again rather than wait for ever.
std::shared_ptr<const ModuleNames> namesOf(HMODULE module) {
  static std::timed_mutex mu;
  static std::map<HMODULE, std::shared_ptr<const ModuleNames>> cache;
  std::unique_lock lock(mu, std::chrono::seconds(2));
  if (auto it = cache.find(module); lock && it != cache.end()) return it->second;
  auto names = std::make_shared<ModuleNames>();
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      path.clear();
      break;
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  if (!path.empty()) {
    const std::size_t slash = path.find_last_of(L"\\/");
    names->file = win::narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
    names->functions = coffFunctions(path);
  }
  if (lock) cache[module] = names;
  return names;
}

std::string demangle(const std::string& name) {
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (!readable) return name;
  std::string out = readable;
  std::free(readable);
  return out;
}

std::string hex(std::uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// "probe::failDuringStartUp() in crash_probe.exe", "crash_probe.exe+0x1a2b",
// or the bare address outside any module. A return address may sit just past
// its function (a call that never returns ends it): the call itself, one byte
// back, is looked up; an exact address (where a fault happened) as it is.
std::string describeFrame(void* frame, bool returnAddress = true) {
  const auto address = reinterpret_cast<std::uintptr_t>(frame);
  const std::uintptr_t inCall = returnAddress && address > 0 ? address - 1 : address;
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(inCall), &module) ||
      !module)
    return hex(address);
  const auto names = namesOf(module);
  const DWORD rva = static_cast<DWORD>(inCall - reinterpret_cast<std::uintptr_t>(module));
  const auto& fns = names->functions;
  auto next = std::upper_bound(fns.begin(), fns.end(), rva,
                               [](DWORD r, const Function& f) { return r < f.rva; });
  if (next != fns.begin() && rva < std::prev(next)->sectionEnd)
    return demangle(std::prev(next)->name) + " in " + names->file;
  return names->file + "+" + hex(address - reinterpret_cast<std::uintptr_t>(module));
}

// One line per frame: " 3# dalvo::Foo::bar(int) in dalvo-launcher.exe".
// exactFirst: frames[0] is where a fault happened, not a return address.
std::string describe(void* const* frames, int depth, bool exactFirst = false) {
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += (i < 10 ? " " : "") + std::to_string(i) + "# " +
           describeFrame(frames[i], !(exactFirst && i == 0)) + "\n";
  }
  return out;
}

// ---- Walking a stack ----------------------------------------------------------

// The return addresses of the stack that context describes, its own address
// first. x64: each frame is undone with the unwind data every function has;
// the walk ends at the thread's first frame (no return address) or where the
// stack stops making sense.
int walk(CONTEXT context, void** frames, int max) {
  int n = 0;
  while (n < max && context.Rip) {
    frames[n++] = reinterpret_cast<void*>(context.Rip);
    const DWORD64 sp = context.Rsp;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (!function) {
      // A leaf function: nothing pushed but the return address.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
    } else {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData,
                       &establisher, nullptr);
    }
    if (context.Rsp <= sp) break;  // a stack only grows back towards its start
  }
  return n;
}

// The calling thread's stack, from the caller of the function that asks.
[[gnu::noinline]] int walkHere(void** frames, int max) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  void* all[kMaxFrames + 2];
  const int n = walk(context, all, std::min(max + 2, kMaxFrames + 2));
  // all[0] is in walkHere, all[1] in the function that asks.
  const int skip = std::min(n, 2);
  std::copy(all + skip, all + n, frames);
  return n - skip;
}

// The start of the function holding address; 0 when it has no unwind data.
DWORD64 functionStart(DWORD64 address) {
  DWORD64 imageBase = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(address, &imageBase, nullptr);
  return function ? imageBase + function->BeginAddress : 0;
}

// ---- The throw hook -------------------------------------------------------------

// libgcc's code for a C++ throw: ('GCC' | the user-defined bit), type 0.
constexpr DWORD kGccThrow = 0x20474343;

void keep(const void* object, void* const* frames, int depth) {
  throws::Record& r = throws::next(object);
  r.depth = depth;
  std::copy(frames, frames + depth, r.frames);
}

// Notes the stack of a throw that is starting, from the frame that called
// __cxa_throw on. A rethrow raises the same code without __cxa_throw on the
// stack: it keeps the stack of the original throw, as the wrapper of
// __cxa_throw does on other systems.
LONG CALLBACK onRaise(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info->ExceptionRecord;
  if (rec->ExceptionCode != kGccThrow || rec->NumberParameters < 1)
    return EXCEPTION_CONTINUE_SEARCH;
  static const DWORD64 throwStart =
      functionStart(reinterpret_cast<DWORD64>(&__cxxabiv1::__cxa_throw));
  void* frames[kMaxFrames + 8];
  const int n = walk(*info->ContextRecord, frames, kMaxFrames + 8);
  int from = 0;
  if (throwStart) {
    from = -1;
    for (int i = 0; i < n && from < 0; ++i) {
      if (functionStart(reinterpret_cast<DWORD64>(frames[i])) == throwStart) from = i + 1;
    }
    if (from < 0) return EXCEPTION_CONTINUE_SEARCH;  // a rethrow
  }
  // The thrown object follows libgcc's exception header.
  const auto* header = reinterpret_cast<const _Unwind_Exception*>(rec->ExceptionInformation[0]);
  keep(header + 1, frames + from, std::min(n - from, kMaxFrames));
  return EXCEPTION_CONTINUE_SEARCH;
}

const struct ThrowHook {
  ThrowHook() { AddVectoredExceptionHandler(1, onRaise); }
} g_throwHook;

// ---- Faults nothing handled -------------------------------------------------------

std::function<void(const std::string&, const std::string&)> g_faultHandler;

std::string describeFault(const EXCEPTION_RECORD& rec) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(rec.ExceptionCode));
  std::string what;
  switch (rec.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      what = "access violation";
      if (rec.NumberParameters >= 2) {
        const ULONG_PTR kind = rec.ExceptionInformation[0];
        what += kind == 0 ? " reading " : kind == 8 ? " executing " : " writing ";
        what += hex(rec.ExceptionInformation[1]);
      }
      break;
    case EXCEPTION_STACK_OVERFLOW:
      what = "stack overflow";
      break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      what = "illegal instruction";
      break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      what = "integer division by zero";
      break;
    default:
      what = "exception";
  }
  return what + " (" + code + ") at " + describeFrame(rec.ExceptionAddress, false);
}

// The faulting thread may have little stack left (an overflow) or hold locks:
// the report is made on a thread of its own while it waits.
std::atomic<DWORD> g_reporter{0};

DWORD WINAPI reportFault(void* arg) {
  auto* info = static_cast<EXCEPTION_POINTERS*>(arg);
  void* frames[kMaxFrames];
  const int n = walk(*info->ContextRecord, frames, kMaxFrames);
  g_faultHandler(describeFault(*info->ExceptionRecord), describe(frames, n, true));
  return 0;
}

LONG WINAPI onUnhandledFault(EXCEPTION_POINTERS* info) {
  static std::atomic<bool> reporting{false};
  if (reporting.exchange(true)) {
    // The report itself failed: end now. Another thread's fault waits for
    // the first report, which ends the process.
    if (GetCurrentThreadId() != g_reporter) Sleep(INFINITE);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  DWORD id = 0;
  if (HANDLE reporter = CreateThread(nullptr, 1 << 20, reportFault, info, CREATE_SUSPENDED, &id)) {
    g_reporter = id;
    ResumeThread(reporter);
    WaitForSingleObject(reporter, INFINITE);
    CloseHandle(reporter);
  }
  TerminateProcess(GetCurrentProcess(), 1);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void onFatalFault(
    std::function<void(const std::string& failure, const std::string& stack)> handler) {
  static std::once_flag once;
  std::call_once(once, [&handler] {
    g_faultHandler = std::move(handler);
    SetUnhandledExceptionFilter(onUnhandledFault);
  });
}

[[gnu::noinline]] void recordThrow(const void* object) {
  void* frames[kMaxFrames];
  keep(object, frames, walkHere(frames, kMaxFrames));
}

[[gnu::noinline]] std::string captureStack() {
  void* frames[kMaxFrames];
  return describe(frames, walkHere(frames, kMaxFrames));
}

std::string thrownStack(const void* exceptionObject) {
  const throws::Record* found = throws::find(exceptionObject);
  if (!found) return captureStack();
  return describe(found->frames, found->depth);
}

std::string localTimestamp() {
  // One instant, read once, in both forms: their difference is the zone's
  // offset at that instant, summer time included.
  // (The current zone's rules for this instant: what GetLocalTime shows.)
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME u{}, l{};
  SystemTimeToFileTime(&utc, &u);
  SystemTimeToFileTime(&local, &l);
  const auto ticks = [](const FILETIME& f) {
    return static_cast<long long>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) |
                                  f.dwLowDateTime);
  };
  long long minutes = (ticks(l) - ticks(u)) / (10'000'000LL * 60);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  if (minutes == 0) return std::string(stamp) + "Z";
  const char sign = minutes < 0 ? '-' : '+';
  minutes = minutes < 0 ? -minutes : minutes;
  char offset[16];
  std::snprintf(offset, sizeof offset, "%c%02d:%02d", sign, static_cast<int>(minutes / 60 % 100),
                static_cast<int>(minutes % 60));
  return std::string(stamp) + offset;
}

Status appendToOwnFile(const std::string& path, std::string_view bytes) {
  // The name itself is opened, not what a link or junction there points to;
  // the new file takes its folder's permissions (the user's own temporary
  // folder keeps others out).
  HANDLE file = CreateFileW(win::widePath(path).c_str(), FILE_APPEND_DATA | READ_CONTROL,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("open " + path + ": " + win::lastErrorText());
  BY_HANDLE_FILE_INFORMATION info{};
  bool own = GetFileInformationByHandle(file, &info) &&
             !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
  if (own) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD err = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor);
    // A file system without owners (FAT) has none to compare.
    own = err == ERROR_SUCCESS && (!owner || win::isOwnSid(owner));
    if (descriptor) LocalFree(descriptor);
  }
  if (!own) {
    CloseHandle(file);
    return fail("open " + path + ": not a regular file of this user");
  }
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  const DWORD err = GetLastError();
  CloseHandle(file);
  if (!wrote || written != bytes.size()) return fail("write " + path + ": " + win::errorText(err));
  return Status::OK();
}

}  // namespace dalvo::platform
