/*
 * Opens, shares and closes the handle through which commands reach one device. open asks the
 * descriptor for a path, then either packs a SCSI address into the handle value or calls
 * CreateFileA, with a COM helper as the second try. m_hHandle is the whole open state: isOpen,
 * close and the destructor go by it alone. The door and drive type functions at the end are static
 * and touch no object.
 */
#include "DeviceHandle.h"

#include "AccessHelperIds.h"
#include "DeviceParams.h"
#include "DevicePath.h"
#include "PlatformFactory.h"
#include "SDKUtils.h"
#include "WinCriticalSection.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace zyk {

namespace {

// Thread ids on which ComInitForThread called CoInitialize successfully; never shrinks.
struct ComThreads {
    CWinCriticalSection lock;
    std::vector<DWORD> threads;
};

// The language runs this initialisation once even when several threads arrive together, so the
// list needs no lock to come into being.
ComThreads& comThreads() {
    static ComThreads* list = new ComThreads; // used by threads that may outlive static destruction
    return *list;
}

} // namespace

CDeviceHandle::CDeviceHandle(CDeviceParams* params, bool closeOnDestroy, DWORD desiredAccess, DWORD shareMode)
    : m_pParams(params), m_hHandle(INVALID_HANDLE_VALUE), m_dwDesiredAccess(desiredAccess),
      m_dwShareMode(shareMode), m_bCloseOnDestroy(closeOnDestroy), m_nOpenedMode(0) {}

// Both objects then hold the same handle value, and closing one does not change the other, so a
// copy must not be used after its source was closed. A copy of a closed source may open a handle
// of its own, which it then owns.
CDeviceHandle::CDeviceHandle(const CDeviceHandle& other)
    : m_pParams(other.m_pParams), m_hHandle(other.m_hHandle), m_dwDesiredAccess(other.m_dwDesiredAccess),
      m_dwShareMode(other.m_dwShareMode), m_bCloseOnDestroy(!other.isOpen()),
      m_nOpenedMode(other.m_nOpenedMode) {}

// With the flag off the handle outlives the object, so the owner must call close first, as
// CDiskUtilsImpl::unlockVolume does before its delete.
CDeviceHandle::~CDeviceHandle() {
    if (m_bCloseOnDestroy && isOpen())
        close();
}

bool CDeviceHandle::packedAddress(const char* path, HANDLE* handle) {
    if (path == nullptr || std::strlen(path) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        if (path[i] < '0' || path[i] > '9')
            return false;
    // For "012003" the target is 12 and the adapter 3, which gives 12 * 256 + 3 = 3075 (0x0C03).
    int target = (path[0] - '0') * 100 + (path[1] - '0') * 10 + (path[2] - '0');
    int adapter = (path[3] - '0') * 100 + (path[4] - '0') * 10 + (path[5] - '0');
    *handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(target * 256 + adapter % 256));
    return true;
}

HANDLE CDeviceHandle::open(int mode, int index) {
    // An open handle is returned as it is, even when mode or index differ from those it was opened
    // with; call close first to change the path.
    if (isOpen())
        return m_hHandle;
    if (m_pParams == nullptr)
        return INVALID_HANDLE_VALUE;
    const char* path = m_pParams->path(mode, index);
    if (path == nullptr)
        path = "";
    // Recorded before the open is tried, so it is set even when the open fails. Mode 0 is resolved
    // by the drive behind the path: "\\.\E:" on a CD drive gives 2.
    m_nOpenedMode = mode == DEVICE_TYPE_ANY ? deviceTypeOfPath(path) : mode;

    int platform = CPlatformFactory::Instance()->platform();
    if (platform == 4) {
        // Not six digits: no SCSI address (rather than silently addressing adapter 0, target 0).
        HANDLE packed;
        if (packedAddress(path, &packed))
            m_hHandle = packed;
        return m_hHandle;
    }
    if (path[0] == '\0')
        return m_hHandle;
    m_hHandle = CreateFileA(path, m_dwDesiredAccess, m_dwShareMode, nullptr, OPEN_EXISTING, 0, nullptr);
    // The helper receives only the path and the process id, so the access and share modes of this
    // object have no part in a handle obtained this way.
    if (m_hHandle == INVALID_HANDLE_VALUE && platform >= 6 && CSDKUtils::isPrivilegedAccess())
        m_hHandle = openWithAccessBroker(path);
    return m_hHandle;
}

void CDeviceHandle::close() {
    if (!isOpen())
        return;
    // A packed address is a number and no system object, so it must not reach CloseHandle.
    if (CPlatformFactory::Instance()->platform() != 4)
        CloseHandle(m_hHandle);
    m_hHandle = INVALID_HANDLE_VALUE;
}

CDeviceHandle* CDeviceHandle::clone() const {
    // The clone opens for itself instead of sharing the handle value, so either side can close
    // without affecting the other. That open can fail, so check isOpen on the result.
    auto* copy = new CDeviceHandle(m_pParams, m_bCloseOnDestroy, m_dwDesiredAccess, m_dwShareMode);
    if (isOpen())
        copy->open(DEVICE_TYPE_ANY, -1);
    return copy;
}

HRESULT CDeviceHandle::ComInitForThread() {
    ComThreads& list = comThreads();
    CWinCriticalSectionLock guard(list.lock);
    DWORD self = GetCurrentThreadId();
    for (DWORD id : list.threads)
        if (id == self)
            return S_OK;
    HRESULT hr = CoInitialize(nullptr);
    // S_FALSE, the answer when COM is already initialised on the thread, is not recorded, so a
    // later call goes through CoInitialize again.
    if (hr == S_OK)
        list.threads.push_back(self);
    return hr;
}

HANDLE CDeviceHandle::openWithAccessBroker(const char* path) {
    if (path == nullptr)
        return INVALID_HANDLE_VALUE;
    // The result is not needed here: without COM on this thread CoCreateInstance fails and the
    // answer is INVALID_HANDLE_VALUE.
    ComInitForThread();
    int length = static_cast<int>(std::strlen(path));
    // The explicit length leaves the terminator out of the count, and SysAllocStringLen adds its
    // own. Length 0 is handled apart because MultiByteToWideChar refuses it.
    int wide = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, path, length, nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(wide));
    if (text == nullptr)
        return INVALID_HANDLE_VALUE;
    if (wide > 0)
        MultiByteToWideChar(CP_ACP, 0, path, length, text, wide);

    IUnknown* helper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ZYKAccessHelper, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IZYKAccessHelper, reinterpret_cast<void**>(&helper));
    if (FAILED(hr) || helper == nullptr) {
        SysFreeString(text);
        return INVALID_HANDLE_VALUE;
    }
    // The open call is reached by its place in the interface's function table.
    using OpenCall = HRESULT (*)(IUnknown * self, BSTR * path, LONG * result, DWORD * pid);
    void** table = *reinterpret_cast<void***>(helper);
    auto call = reinterpret_cast<OpenCall>(table[ACCESS_HELPER_OPEN_SLOT]);
    // -1 is widened with its sign to INVALID_HANDLE_VALUE in the return below, so a call that
    // leaves result unwritten reads as a failed open.
    LONG result = -1;
    DWORD pid = GetCurrentProcessId();
    call(helper, &text, &result, &pid);
    SysFreeString(text);
    helper->Release();
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(result));
}

bool CDeviceHandle::openCDDoor(const char* mountPoint) {
    MCI_OPEN_PARMSA open = {};
    open.lpstrDeviceType = "CDAudio";
    open.lpstrElementName = mountPoint;
    if (mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) !=
        0)
        return false;
    MCI_SET_PARMS set = {};
    bool done =
        mciSendCommandA(open.wDeviceID, MCI_SET, MCI_SET_DOOR_OPEN, reinterpret_cast<DWORD_PTR>(&set)) == 0;
    Sleep(100);
    // Runs whether or not the door command worked, so the device opened above is released on both
    // outcomes.
    mciSendCommandA(open.wDeviceID, MCI_CLOSE, 0, 0);
    return done;
}

const char* CDeviceHandle::driveTypeText(const char* rootPath) {
    switch (GetDriveTypeA(rootPath)) {
    case DRIVE_REMOVABLE:
        return "REMOVABLE";
    case DRIVE_CDROM:
        return "CDROM";
    // Fixed and network drives and roots that do not exist end here too.
    default:
        return "UNKNOWN";
    }
}

const char* CDeviceHandle::driveTypeTextOfLetter(int driveNumber) {
    // driveNumber counts from 0 and must stay within 0..25: 3 gives "D:\".
    char root[4] = {static_cast<char>('A' + driveNumber), ':', '\\', '\0'};
    return driveTypeText(root);
}

} // namespace zyk
