// The end of every operation, and the data handed to the host during a transfer.
#include "component/CzevFtpKyrCom.h"
#include "component/TransferArray.h"

bool CzevFtpKyrCom::FireDone(LONG code, BSTR text) {
    if (ListingLineCarry.GetLength() != 0) {
        CBstrAnsi lines;
        if (UTF8Encoding)
            lines.AssignUtf8(ListingLineCarry.GetText(), ListingLineCarry.GetLength());
        else
            lines = CBstrAnsi(ListingLineCarry.GetText());
        ListingLineCarry.Clear();
        if (!FireListItems(lines)) return false;
    }
    ConsumeNoopReplies();
    // Whatever the ended operation still has outstanding over SFTP is dropped on arrival,
    // however it ended (a timeout among them).
    SftpRequests.DrainAll();
    RateClock.Reset();
    if (UploadFile != INVALID_HANDLE_VALUE) {
        CloseHandle(UploadFile);
        UploadFile = INVALID_HANDLE_VALUE;
    }
    DebugLog("FireDone\r\n");
    if (Job) {
        LoopFilesStep(code, text);
        return true;
    }
    OperationPending = 0;
    LastError = code;
    LastErrorText =
        CComBSTR(text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view());
    return FireDoneEvent(code, text);
}

bool CzevFtpKyrCom::FireFileTransferDataBuffer(CByteBuffer& buffer, bool writeBack) {
    SAFEARRAY* array = MakeTransferArray(buffer);
    if (!array) return true;
    if (!FireFileTransferData(&array)) {
        SafeArrayDestroy(array);  // the object is gone: free the array, touch nothing else
        return false;
    }
    if (writeBack) TakeTransferArray(array, buffer);
    // The host may have destroyed the array and left null, or left its own: free what is there.
    if (array && FAILED(SafeArrayDestroy(array))) {
        // A host that left it locked: unlock what it holds so the memory goes.
        while (array->cLocks && SUCCEEDED(SafeArrayUnlock(array))) {
        }
        SafeArrayDestroy(array);
    }
    return true;
}
