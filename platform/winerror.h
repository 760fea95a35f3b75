// HRESULT values and Win32 error codes under their usual names and numeric values.
#pragma once

#include "platform/wintypes.h"

// Gives the layer two families of codes and the bridge between them: small positive Win32 codes,
// and HRESULTs that pack a severity bit, a facility and a 16-bit code. MakeHresult turns unsigned
// literals into signed values, so the failures below, with their top bit set, come out negative.
// HRESULT_FROM_WIN32 carries a Win32 code over into the HRESULT family. The numbers are an
// interface shared with callers and must not be renumbered.
constexpr HRESULT MakeHresult(DWORD v) {
    return static_cast<HRESULT>(v);
}
// The parts are ORed in unmasked, so fac and code must fit their fields: (1, 4, 0x200) gives
// 0x80040200.
#define MAKE_HRESULT(sev, fac, code) \
    (static_cast<HRESULT>((DWORD(sev) << 31) | (DWORD(fac) << 16) | DWORD(code)))
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// Shifting a negative HRESULT drags sign bits down, and the mask removes them along with the
// severity: 0x80070005 gives 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)

// Codes in this facility take their meaning from the interface that returned them, so one number
// may stand for different errors.
constexpr DWORD FACILITY_ITF = 4;
constexpr DWORD FACILITY_DISPATCH = 2;
constexpr DWORD FACILITY_WIN32 = 7;
constexpr DWORD FACILITY_CONTROL = 10;

// Win32 error codes (GetLastError, registry results, FormatMessage).
constexpr LONG ERROR_SUCCESS = 0;
// The same zero as ERROR_SUCCESS, but unsigned like the other codes, where ERROR_SUCCESS is a
// LONG.
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
// Not interchangeable with ERROR_OUTOFMEMORY: this one converts to 0x80070008, while 14 converts
// to 0x8007000E, which is E_OUTOFMEMORY.
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_ACCESS = 12;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
// Separate from ERROR_BUFFER_OVERFLOW (111) and ERROR_MORE_DATA (234); a test for one does not
// catch the others.
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_ARGUMENTS = 160;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
// A wait result on Windows, distinct from ERROR_TIMEOUT (1460).
constexpr DWORD WAIT_TIMEOUT = 258;
// On Windows this is how an enumeration ends, so loops treat it as completion and not as a
// failure.
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_REGISTRY_CORRUPT = 1015;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD ERROR_TIMEOUT = 1460;

// Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already, so converting
// twice changes nothing. Other values keep their low 16 bits: 5 becomes 5 | 0x70000 | 0x80000000 =
// 0x80070005, which is E_ACCESSDENIED.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD e) {
    return static_cast<HRESULT>(e) <= 0
               ? static_cast<HRESULT>(e)
               : static_cast<HRESULT>((e & 0xFFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

// Generic results.
constexpr HRESULT S_OK = 0;
// Positive, so it passes a success test; code that must tell it from S_OK has to compare
// explicitly.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
// This and the next three equal HRESULT_FROM_WIN32 of 5, 6, 14 and 87, so converted Win32 errors
// compare equal to them.
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);

// Class objects, the class registry and the runtime.
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = MakeHresult(0x80040152);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = MakeHresult(0x80040155);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
constexpr HRESULT CO_E_OBJNOTREG = MakeHresult(0x800401FB);
constexpr HRESULT CO_E_OBJISREG = MakeHresult(0x800401FC);
// Facility 1, unlike the facility 4 codes above it. On Windows, a CoInitialize that returns this
// must not be balanced by CoUninitialize.
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);

// Connection points and self-registration share numbers, as on Windows.
constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHresult(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = MakeHresult(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHresult(0x80040202);
// Equal to CONNECT_E_NOCONNECTION, so the two cannot both be case labels in one switch; only the
// call that returned the value tells which is meant.
constexpr HRESULT SELFREG_E_TYPELIB = MakeHresult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = MakeHresult(0x80040201);

// Automation.
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
// By Automation convention this also travels as a value: a VT_ERROR variant holding it marks an
// omitted optional argument.
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
// Says only that the called member raised an error; in Automation the details travel in the
// EXCEPINFO of the Invoke call.
constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = MakeHresult(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000F);
constexpr HRESULT DISP_E_NOTACOLLECTION = MakeHresult(0x80020011);
constexpr HRESULT DISP_E_DIVBYZERO = MakeHresult(0x80020012);
// Type library codes share facility 2 with the DISP_E values but have 0x8000 set in the code part:
// here HRESULT_CODE gives 0x801D.
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801D);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);

// Cryptography.
constexpr HRESULT NTE_BAD_FLAGS = MakeHresult(0x80090009);
constexpr HRESULT NTE_NO_KEY = MakeHresult(0x8009000D);
constexpr HRESULT NTE_BAD_KEYSET = MakeHresult(0x80090016);
constexpr HRESULT NTE_PROV_TYPE_NOT_DEF = MakeHresult(0x80090017);
constexpr HRESULT NTE_KEYSET_NOT_DEF = MakeHresult(0x80090019);
constexpr HRESULT NTE_FAIL = MakeHresult(0x80090020);
// Has the same facility, 9, as the NTE codes above, so the facility alone does not separate the
// two groups; the code part here is 0x2004.
constexpr HRESULT CRYPT_E_NOT_FOUND = MakeHresult(0x80092004);
