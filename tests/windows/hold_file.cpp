// Test helper for the Windows runs: holds a file open with no sharing until
// told to let go, as another program using the image would.
//   hold_file PATH READY RELEASE
// Opens PATH, creates READY, waits until RELEASE exists, then closes PATH.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const HANDLE held = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  const HANDLE ready = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(ready);
  while (::GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) ::Sleep(10);
  ::CloseHandle(held);
  return 0;
}
