/*
 * Answers the serial calls from the one shared Recording. Each function first appends a line
 * naming itself and its arguments to recording.calls, then returns or writes what the test put
 * into the matching fields. A test sets those fields before the code it checks runs, and reads
 * calls, settingsText and appliedState afterwards. SetCommState and GetCommState share
 * appliedState, so a later GetCommState hands back the record last applied, with its rate replaced
 * only when rateMade is set.
 */
#include "recording_commapi.h"

#include <cstring>

Recording recording;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                   DWORD disposition, DWORD flags, HANDLE tmpl) {
    // Only the exact open a monitor makes counts as expected; any other combination is still
    // recorded, but with a marker, so an expected call list no longer matches.
    bool asExpected = access == (GENERIC_READ | GENERIC_WRITE) && share == 0 && !sa &&
                      disposition == OPEN_EXISTING && flags == FILE_ATTRIBUTE_NORMAL && !tmpl;
    recording.calls.push_back(std::string("CreateFileA ") + name +
                              (asExpected ? "" : " (odd flags)"));
    return recording.openResult;
}
BOOL SetupComm(HANDLE, DWORD in, DWORD out) {
    recording.calls.push_back("SetupComm " + std::to_string(in) + " " + std::to_string(out));
    return TRUE;
}
BOOL BuildCommDCBA(LPCSTR def, LPDCB dcb) {
    recording.calls.push_back("BuildCommDCBA");
    recording.settingsText = def;
    // On failure the record is left as the caller passed it; on success only these four fields are
    // copied, so every field the test did not script keeps the caller's value.
    if (!recording.buildResult) return FALSE;
    dcb->BaudRate = recording.buildWrites.BaudRate;
    dcb->ByteSize = recording.buildWrites.ByteSize;
    dcb->Parity = recording.buildWrites.Parity;
    dcb->StopBits = recording.buildWrites.StopBits;
    return TRUE;
}
BOOL SetCommState(HANDLE, LPDCB dcb) {
    recording.calls.push_back("SetCommState");
    recording.appliedState = *dcb;
    return recording.setStateResult;
}
BOOL GetCommState(HANDLE, LPDCB dcb) {
    recording.calls.push_back("GetCommState");
    if (!recording.getStateResult) return FALSE;
    *dcb = recording.appliedState;
    // ~0u means no override: with 38400 given to SetCommState and rateMade set to 9600, this
    // reports 9600.
    if (recording.rateMade != ~0u) dcb->BaudRate = recording.rateMade;
    return TRUE;
}
BOOL SetCommMask(HANDLE, DWORD mask) {
    recording.calls.push_back("SetCommMask " + std::to_string(mask));
    return TRUE;
}
BOOL ClearCommError(HANDLE, LPDWORD errors, LPCOMSTAT stat) {
    recording.calls.push_back("ClearCommError");
    if (!recording.clearResult) return FALSE;
    *errors = CE_FRAME;
    // Each successful call reports a frame error along with the scripted queue length, so the
    // caller's error path for that flag always runs.
    stat->cbInQue = recording.inQueue;
    return TRUE;
}
BOOL ReadFile(HANDLE, LPVOID buffer, DWORD n, LPDWORD got, LPOVERLAPPED) {
    recording.calls.push_back("ReadFile " + std::to_string(n));
    // The buffer is filled with 'r' for the whole count asked, even when readReports makes the
    // reported count smaller.
    std::memset(buffer, 'r', n);
    *got = recording.readReports == ~0u ? n : recording.readReports;
    return recording.readResult;
}
BOOL EscapeCommFunction(HANDLE, DWORD func) {
    recording.calls.push_back(func == CLRDTR ? "CLRDTR" : func == CLRRTS ? "CLRRTS" : "Escape?");
    return FALSE; // as a pty answers
}
BOOL CloseHandle(HANDLE) {
    recording.calls.push_back("CloseHandle");
    return TRUE;
}
void SetSerialDeviceDirectory(const char*) {}
int SerialLastErrno() {
    return 0;
}
