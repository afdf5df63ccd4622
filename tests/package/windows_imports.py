"""The oldest Windows that has each function the Windows program files import,
and what a file's imports say of the oldest Windows it runs on.

A function is listed under the first release whose system DLL exports it, as
Microsoft documents it ("Minimum supported client"). "XP" stands for XP or
older: nothing the files import needs telling apart below it, and for a
64-bit file it means XP x64, the first 64-bit Windows. A function the table
does not know fails the check until it is added here, under its release."""

import re
import subprocess

# Windows releases by their version number, as PE headers and the loader
# count them.
RELEASES = {"XP": (5, 1), "Vista": (6, 0), "7": (6, 1), "8": (6, 2), "8.1": (6, 3), "10": (10, 0)}

FIRST_RELEASE = {
    "Vista": {
        "kernel32.dll": {"GetTickCount64"},
        "user32.dll": {"SetProcessDPIAware"},
    },
    "XP": {
        "comctl32.dll": {"InitCommonControlsEx"},
        "gdi32.dll": {"CreateFontA", "CreateSolidBrush", "DeleteObject", "GetDeviceCaps", "GetTextExtentPoint32A",
                      "GetTextMetricsA", "SelectObject", "SetBkColor", "SetBkMode", "SetTextColor"},
        "kernel32.dll": {
            "AddVectoredExceptionHandler", "CloseHandle", "CreateEventA", "CreateSemaphoreA", "DeleteCriticalSection",
            "DuplicateHandle", "EnterCriticalSection", "FindResourceA", "FormatMessageA", "FreeLibrary",
            "GetCurrentProcess", "GetCurrentProcessId", "GetCurrentThread", "GetCurrentThreadId",
            "GetHandleInformation", "GetLastError", "GetModuleFileNameA", "GetModuleHandleA", "GetModuleHandleW",
            "GetProcAddress", "GetProcessAffinityMask", "GetStartupInfoA", "GetSystemTimeAsFileTime",
            "GetThreadContext", "GetThreadPriority", "InitializeCriticalSection", "IsDBCSLeadByteEx",
            "IsDebuggerPresent", "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW", "LoadResource", "LocalFree",
            "LockResource", "MultiByteToWideChar", "OpenProcess", "OutputDebugStringA", "RaiseException",
            "ReleaseSemaphore", "RemoveVectoredExceptionHandler", "ResetEvent", "ResumeThread", "RtlCaptureContext",
            "SetEvent", "SetLastError", "SetProcessAffinityMask", "SetThreadContext", "SetThreadPriority",
            "SetUnhandledExceptionFilter", "SizeofResource", "Sleep", "SuspendThread", "TlsAlloc", "TlsGetValue",
            "TlsSetValue", "TryEnterCriticalSection", "VirtualProtect", "VirtualQuery", "WaitForMultipleObjects",
            "WaitForSingleObject", "WideCharToMultiByte", "lstrcmpA",
            # The unwinding of 64-bit code, there from the first 64-bit Windows.
            "RtlLookupFunctionEntry", "RtlUnwindEx", "RtlVirtualUnwind", "__C_specific_handler",
            # What newer mingw-w64 runtimes (Debian 13's and later) call,
            # all there since Windows 2000.
            "GetCPInfo", "GetTickCount", "IsDBCSLeadByte", "QueryPerformanceCounter",
            "QueryPerformanceFrequency"},
        "msvcrt.dll": {
            "___lc_codepage_func", "___mb_cur_max_func", "__getmainargs", "__initenv", "__iob_func", "__mb_cur_max",
            "__p__acmdln", "__p__commode", "__p__fmode", "__set_app_type", "__setusermatherr", "_acmdln",
            "_amsg_exit", "_beginthreadex", "_cexit", "_close", "_commode", "_endthreadex", "_errno", "_exit",
            "_fmode", "_initterm", "_iob", "_onexit", "_read", "_setjmp", "_setjmp3", "_strdup", "_ultoa", "abort",
            "atoi", "calloc", "exit", "fprintf", "fputc", "fputs", "free", "fwrite", "isalnum", "isalpha",
            "localeconv", "longjmp", "malloc", "memchr", "memcmp", "memcpy", "memmove", "memset", "printf", "realloc",
            "setlocale", "signal", "strchr", "strcmp", "strerror", "strlen", "strncmp", "toupper", "vfprintf",
            "wcslen",
            # What newer mingw-w64 runtimes (Debian 13's and later) call, all
            # in the system's msvcrt.dll of XP and older; the 32-bit runtime
            # reaches the locale's data through the older exports.
            "__lc_codepage", "__p___initenv", "__p___mb_cur_max", "__p__iob", "_assert", "_fileno", "_ismbblead",
            "_setmode", "_vscprintf", "_vsnprintf", "atexit", "fflush", "getenv", "setvbuf", "strtoul"},
        "user32.dll": {
            "AdjustWindowRectEx", "CreateWindowExA", "DefWindowProcA", "DestroyWindow", "DispatchMessageA",
            "EnumThreadWindows", "FillRect", "GetActiveWindow", "GetClassNameA", "GetClientRect", "GetDC",
            "GetDlgCtrlID", "GetKeyState", "GetMessageA", "GetSysColor", "GetSystemMetrics", "GetWindow", "GetWindowLongA",
            "GetWindowLongPtrA", "IsDialogMessageA", "IsWindow", "IsWindowVisible", "KillTimer", "LoadCursorA",
            "LoadIconA", "LoadImageA", "MessageBoxA", "PostThreadMessageA", "RegisterClassExA", "ReleaseDC",
            "SendMessageA", "SetFocus", "SetForegroundWindow", "SetTimer", "SetWindowLongA", "SetWindowLongPtrA",
            "ShowWindow", "TranslateMessage", "UpdateWindow"},
        "uxtheme.dll": {"SetWindowTheme"},
    },
}


def release_of(dll, function):
    """The first release that has the function, or None when the table does
    not know it."""
    for release, dlls in FIRST_RELEASE.items():
        if function in dlls.get(dll, ()):
            return release
    return None


def dump(exe):
    return subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, text=True,
                          check=True).stdout


# A function imported by name, in the import table as objdump -p lists it:
# up to binutils 2.43 "vma:  Hint/Ord Member-Name Bound-To", the hint in
# decimal after a tab ("\t52608\t  124  InitCommonControlsEx"); from 2.44 on
# "vma:  Ordinal Hint Member-Name Bound-To", the ordinal "<none>" for a
# name and the hint in hex ("\t00052608  <none>  007c  InitCommonControlsEx").
IMPORT_ENTRIES = (
    re.compile(r"\t[0-9a-f]+\t +\d+ +(\S+)$"),
    re.compile(r"\t[0-9a-f]+ +<none> +[0-9a-f]+ +(\S+)(?: +\S+)?$"),
)


def imports(headers):
    """(dll, function) for every function the file imports by name, from
    objdump -p; the DLL names in lower case, as Windows matches them."""
    found, dll = set(), None
    for line in headers.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1).lower()
            continue
        for layout in IMPORT_ENTRIES:
            entry = layout.match(line)
            if entry and dll:
                found.add((dll, entry.group(1)))
                break
    return found


def architecture(headers):
    """x86_64 for a PE32+ file, i686 for a PE32 one."""
    magic = re.search(r"^Magic\s+(\S+)", headers, re.M).group(1)
    return {"020b": "x86_64", "010b": "i686"}[magic]


def subsystem_version(headers):
    """The oldest Windows the file's header lets load it."""
    major = int(re.search(r"^MajorSubsystemVersion\s+(\d+)", headers, re.M).group(1))
    minor = int(re.search(r"^MinorSubsystemVersion\s+(\d+)", headers, re.M).group(1))
    return major, minor
