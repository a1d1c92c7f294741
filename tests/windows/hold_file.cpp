// Test helper for the Windows runs: holds a file open until told to let go,
// as another program using the image would: with no sharing, or as a
// reader that shares reading (a check under way) when READER is given.
//   hold_file PATH READY RELEASE [READER]
// Opens PATH, creates READY, waits until RELEASE exists, then closes PATH.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const bool reader = argc == 5;
  const HANDLE held = ::CreateFileA(argv[1], reader ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                    reader ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  const HANDLE ready = ::CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  ::CloseHandle(ready);
  while (::GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) ::Sleep(10);
  ::CloseHandle(held);
  return 0;
}
