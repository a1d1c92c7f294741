#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include "signer/arguments.h"
#include "signer/platform.h"

namespace binsign::platform {
namespace {

HANDLE StreamHandle(int stream) {
  return ::GetStdHandle(stream == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// Taken once, at start, whatever standard output is connected to; 0 when
// the system reports none.
UINT OutputCodePage() {
  static const UINT code_page = ::GetConsoleOutputCP();
  return code_page;
}

// A console with a Unicode output code page may report fewer bytes than it
// was given for a complete write.
bool IsUnicodeCodePage(UINT code_page) {
  return code_page == CP_UTF7 || code_page == CP_UTF8 || code_page == 1200 || code_page == 1201 ||
         code_page == 12000 || code_page == 12001;
}

std::string ModuleFileName() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

std::string ReadStandardInput(std::vector<std::uint8_t>& bytes, std::uint64_t limit) {
  bytes.clear();
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return "no standard input";
  std::uint8_t buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
      // A pipe whose writer has gone ends there.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return {};
      return "cannot read standard input";
    }
    if (got == 0) return {};
    if (bytes.size() + got > limit) return "more than " + std::to_string(limit >> 20) + " MiB";
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

// Raw disk and flash access on Windows takes other paths than a file name.
std::string ReadDevice(const std::string&, std::vector<std::uint8_t>&, std::uint64_t) {
  return "reading a device is not supported on Windows";
}

void PrepareProcess() {
  // No system dialog boxes for a missing drive or a crash: the tool reports
  // its failures itself.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  OutputCodePage();
}

// The command line arrives as one string; the C runtime's own splitting
// treats quotes and backslashes differently, so argv is not used.
std::vector<std::string> ProcessArguments(int, const char* const*) {
  const char* command_line = ::GetCommandLineA();
  std::vector<std::string> arguments =
      SplitCommandLine(command_line != nullptr ? command_line : "");
  if (!arguments.empty()) arguments[0] = ModuleFileName();
  return arguments;
}

bool WriteWhole(int stream, std::string_view bytes) {
  DWORD written = 0;
  const BOOL ok = ::WriteFile(StreamHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()),
                              &written, nullptr);
  if (!ok) return false;
  return written == bytes.size() || IsUnicodeCodePage(OutputCodePage());
}

// Code pages for which WideCharToMultiByte takes no flags.
bool TakesNoConversionFlags(UINT code_page) {
  return code_page == CP_UTF7 || code_page == CP_UTF8 || code_page == 42 ||
         (code_page >= 50220 && code_page <= 50229) || (code_page >= 57002 && code_page <= 57011);
}

// A character the output code page lacks becomes the system's default
// replacement character, never a look-alike: no best-fit mapping.
std::string ConsolePath(std::string_view path) {
  const UINT target = OutputCodePage();
  if (target == 0 || target == ::GetACP() || path.empty()) return std::string(path);
  const int wide_length =
      ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                        wide_length);
  const DWORD flags = TakesNoConversionFlags(target) ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length =
      ::WideCharToMultiByte(target, flags, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(target, flags, wide.data(), wide_length, converted.data(), length, nullptr,
                        nullptr);
  return converted;
}

void AdviseLargeBuffer(std::span<std::uint8_t>) {}

unsigned UsableCores() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
  }
  // A process spread over several processor groups has no single mask.
  return std::max(1U, std::thread::hardware_concurrency());
}

[[gnu::noinline]] std::size_t CaptureCallChain(int skip, std::span<std::uintptr_t> chain) {
  void* frames[62];
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(chain.size(), 62));
  const USHORT captured =
      ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), wanted, frames, nullptr);
  std::size_t stored = 0;
  for (USHORT i = 0; i < captured && frames[i] != nullptr; ++i) {
    chain[stored++] = reinterpret_cast<std::uintptr_t>(frames[i]);
  }
  return stored;
}

namespace {

HANDLE deferral_over = nullptr;

// Runs on a thread of its own when a control event arrives: it waits until
// the window is over and then lets the default handler end the process.
BOOL WINAPI HoldUntilDeferralEnds(DWORD) {
  ::WaitForSingleObject(deferral_over, INFINITE);
  return FALSE;
}

}  // namespace

void BeginDeferTermination() {
  deferral_over = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (deferral_over != nullptr) ::SetConsoleCtrlHandler(&HoldUntilDeferralEnds, TRUE);
}

void EndDeferTermination() {
  if (deferral_over == nullptr) return;
  ::SetConsoleCtrlHandler(&HoldUntilDeferralEnds, FALSE);
  ::SetEvent(deferral_over);
}

}  // namespace binsign::platform
