// Holds Wine's desktop for a whole test run. Wine closes a prefix's desktop once no process
// uses it and makes a new one for the next window; a test program that started beside the old
// one keeps its main thread's view of it, and that thread's windows then fail to be made. With
// this program holding the desktop from before the first test to after the last, there is one.
//
// Usage: wine_desktop_keeper.exe STOP_FILE READY_FILE
// Writes READY_FILE once its window is made, ends when STOP_FILE exists (or after an hour, so
// that nothing outlives a run that was cut off).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (!window) return 1;
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    const ULONGLONG end = GetTickCount64() + 60ull * 60 * 1000;
    while (GetTickCount64() < end && GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(200);
    }
    DestroyWindow(window);
    DeleteFileW(argv[2]);
    return 0;
}
