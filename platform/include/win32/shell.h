// Shell services of the machine: INI files, shell file operations, shortcuts (ShellLink), the
// user's temporary folder, and the user, computer and network facts programs ask for.
#pragma once

#include "types.h"
#include "kernel.h"
#include "ole.h"

// ---- Starting programs and opening files ----------------------------------------------------
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

// The verb "open" (or null) on a program (".exe", ".com": a process of the machine with the
// command line "\"lpFile\" lpParameters" in lpDirectory, the caller's current folder when
// null or empty), a shortcut (its target with its arguments), a folder (an Explorer window) or
// a web address (an "IEFrame" window). Above 32 on success; else 2 (no such file), 3 (no such
// folder), 5 (access denied), 11 (not a program), 31 (no program for the file or verb).
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);

// ---- INI files ------------------------------------------------------------------------------
// Any Windows path (C: or a drive's volume). Section and key names match without regard to
// case; names and values are trimmed of blanks, a value's one pair of enclosing quotes is
// dropped. A cut value is zero-terminated and the count answered is nSize - 1; a cut list of
// names ends with two zeros and answers nSize - 2. A missing file or entry gives the default
// (ERROR_FILE_NOT_FOUND for a missing file).
DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                      LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);
// The value's leading decimal number ("0x" hexadecimal), 0 when it holds none, nDefault when
// missing.
UINT WINAPI GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// Sets a key (a null value removes it, a null key the whole section), making file and section
// when missing. Every other line is kept as it was; the file is replaced whole. FALSE with the
// error of the file (ERROR_ACCESS_DENIED when read-only, ERROR_SHARING_VIOLATION when open
// without write sharing) leaves it unchanged.
BOOL WINAPI WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                       LPCSTR lpFileName);

// ---- System information ---------------------------------------------------------------------
#define UNLEN 256
#define MAX_COMPUTERNAME_LENGTH 15
#ifndef ERROR_BUFFER_OVERFLOW
#define ERROR_BUFFER_OVERFLOW 111L
#endif
#define ERROR_NO_DATA 232L
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#define ERROR_NO_SUCH_DOMAIN 1355L
#define NERR_Success 0

// The temporary folder with a trailing backslash; its length, or the size needed (with the
// terminator) when nBufferLength is short.
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// *pcbBuffer: in the buffer's size, out the characters written with the terminator, or the
// size needed with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
// *nSize: in the buffer's size, out the length without the terminator, or the size needed
// (with it) with ERROR_BUFFER_OVERFLOW.
BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_DESCRIPTION_LENGTH 128
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MIB_IF_TYPE_ETHERNET 6

typedef struct {
    char String[16];
} IP_ADDRESS_STRING, IP_MASK_STRING;
typedef struct _IP_ADDR_STRING {
    struct _IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context;
} IP_ADDR_STRING;
typedef struct _IP_ADAPTER_INFO {
    struct _IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    LONGLONG LeaseObtained;
    LONGLONG LeaseExpires;
} IP_ADAPTER_INFO, *PIP_ADAPTER_INFO;

// The machine's adapters as a chain in the caller's buffer. ERROR_BUFFER_OVERFLOW with the
// size needed in *pOutBufLen when short, ERROR_NO_DATA without adapters,
// ERROR_INVALID_PARAMETER for a null size.
ULONG WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen);

// Exports of the system module "NETAPI32.DLL" (NT family), reached with GetProcAddress.
#define DS_RETURN_DNS_NAME 0x40000000
typedef struct _DOMAIN_CONTROLLER_INFOA {
    LPSTR DomainControllerName;
    LPSTR DomainControllerAddress;
    ULONG DomainControllerAddressType;
    GUID DomainGuid;
    LPSTR DomainName;
    LPSTR DnsForestName;
    ULONG Flags;
    LPSTR DcSiteName;
    LPSTR ClientSiteName;
} DOMAIN_CONTROLLER_INFOA, *PDOMAIN_CONTROLLER_INFOA;
typedef DWORD(WINAPI* PFN_DsGetDcNameA)(LPCSTR ComputerName, LPCSTR DomainName, GUID* DomainGuid,
                                        LPCSTR SiteName, ULONG Flags,
                                        PDOMAIN_CONTROLLER_INFOA* DomainControllerInfo);
typedef DWORD(WINAPI* PFN_NetApiBufferFree)(LPVOID Buffer);

// NetShareEnum at level 1 (NT: NETAPI32, wide names; 9x: SVRAPI, ANSI names, the caller's
// buffer). The simulated computer shares nothing: both answer success with no entries.
typedef struct _SHARE_INFO_1 {
    LPWSTR shi1_netname;
    DWORD shi1_type;
    LPWSTR shi1_remark;
} SHARE_INFO_1;
typedef DWORD(WINAPI* PFN_NetShareEnumNT)(LPWSTR servername, DWORD level, LPBYTE* bufptr, DWORD prefmaxlen,
                                          LPDWORD entriesread, LPDWORD totalentries, LPDWORD resume_handle);
typedef DWORD(WINAPI* PFN_NetShareEnum9x)(const char* pszServer, short sLevel, char* pbBuffer,
                                          unsigned short cbBuffer, unsigned short* pcEntriesRead,
                                          unsigned short* pcTotalAvail);

// ---- Shell file operations ------------------------------------------------------------------
#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004
#define FOF_SILENT 0x0004
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_FILESONLY 0x0080
#define FOF_NOERRORUI 0x0400
typedef WORD FILEOP_FLAGS;

typedef struct _SHFILEOPSTRUCTA {
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom; // names, each zero-terminated, the list ended by a second zero
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
} SHFILEOPSTRUCTA, *LPSHFILEOPSTRUCTA;

// FO_DELETE of files (and folders with what they hold): a name's last component may hold
// '*' and '?' as Windows matches them. 0 on success; a non-zero code (the Win32 error) when a
// name matches nothing or a file cannot be removed. Other operations answer
// ERROR_NOT_SUPPORTED.
int WINAPI SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp);

// ---- Shortcuts ------------------------------------------------------------------------------
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x) ((HRESULT)(x) <= 0 ? (HRESULT)(x) : (HRESULT)(((x)&0x0000FFFF) | 0x80070000))
#endif

extern const CLSID CLSID_ShellLink;
extern const IID IID_IShellLinkA;
extern const IID IID_IPersistFile;
extern const IID IID_IPersist;

struct IPersist : public IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistFile : public IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    // Writes the shortcut file; fails (HRESULT of the Win32 error) when its folder is missing.
    virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;
};

// The members programs use, in their order in the function table. The getters copy at most
// cch - 1 characters and a terminator.
struct IShellLinkA : public IUnknown {
    virtual HRESULT GetPath(LPSTR pszFile, int cch, void* pfd, DWORD fFlags) = 0;
    virtual HRESULT GetIDList(void** ppidl) = 0;
    virtual HRESULT SetIDList(const void* pidl) = 0;
    virtual HRESULT GetDescription(LPSTR pszName, int cch) = 0;
    virtual HRESULT SetDescription(LPCSTR pszName) = 0;
    virtual HRESULT GetWorkingDirectory(LPSTR pszDir, int cch) = 0;
    virtual HRESULT SetWorkingDirectory(LPCSTR pszDir) = 0;
    virtual HRESULT GetArguments(LPSTR pszArgs, int cch) = 0;
    virtual HRESULT SetArguments(LPCSTR pszArgs) = 0;
    virtual HRESULT GetHotkey(WORD* pwHotkey) = 0;
    virtual HRESULT SetHotkey(WORD wHotkey) = 0;
    virtual HRESULT GetShowCmd(int* piShowCmd) = 0;
    virtual HRESULT SetShowCmd(int iShowCmd) = 0;
    virtual HRESULT GetIconLocation(LPSTR pszIconPath, int cch, int* piIcon) = 0;
    virtual HRESULT SetIconLocation(LPCSTR pszIconPath, int iIcon) = 0;
    virtual HRESULT SetRelativePath(LPCSTR pszPathRel, DWORD dwReserved) = 0;
    virtual HRESULT Resolve(HWND hwnd, DWORD fFlags) = 0;
    virtual HRESULT SetPath(LPCSTR pszFile) = 0;
};

// ---- Variants and safe arrays ---------------------------------------------------------------
typedef unsigned short VARTYPE;
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000
};
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008L)
#define DISP_E_ARRAYISLOCKED ((HRESULT)0x8002000DL)

typedef struct tagSAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    LPVOID pvData;
    SAFEARRAYBOUND rgsabound[1]; // cDims entries
} SAFEARRAY;

typedef short VARIANT_BOOL;
typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        SAFEARRAY* parray;
        LPVOID byref;
    };
} VARIANT, VARIANTARG, *LPVARIANT;

void WINAPI VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (text, reference, array) and leaves it VT_EMPTY.
// DISP_E_BADVARTYPE for a type it does not know (the variant is left as it was).
HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
// A zeroed array of VT_UI1, VT_I2, VT_I4, VT_BOOL, VT_BSTR, VT_VARIANT, VT_UNKNOWN or
// VT_DISPATCH elements; null for another type, no dimensions or a size past 256 MiB.
SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
// Locks the array and answers its data; SafeArrayUnaccessData unlocks it (E_UNEXPECTED when
// not locked). SafeArrayDestroy frees elements and array (DISP_E_ARRAYISLOCKED while locked).
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa);
HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa);

// ---- Shell memory and item-ID lists ---------------------------------------------------------
#define CSIDL_DRIVES 0x0011

typedef struct _SHITEMID {
    USHORT cb; // the item's size with this count; 0 ends the list
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

extern const IID IID_IMalloc;
struct IMalloc : public IUnknown {
    virtual LPVOID Alloc(SIZE_T cb) = 0;
    virtual LPVOID Realloc(LPVOID pv, SIZE_T cb) = 0;
    virtual void Free(LPVOID pv) = 0;
    virtual SIZE_T GetSize(LPVOID pv) = 0;
    virtual int DidAlloc(LPVOID pv) = 0;
    virtual void HeapMinimize() = 0;
};
typedef IMalloc* LPMALLOC;

// The shell's allocator (one reference for the caller).
HRESULT WINAPI SHGetMalloc(LPMALLOC* ppMalloc);
// The item-ID list of a special folder, allocated with the shell's allocator. Only the drives
// folder (CSIDL_DRIVES) is known; any other id answers E_INVALIDARG and a null list.
HRESULT WINAPI SHGetSpecialFolderLocation(HWND hwndOwner, int nFolder, LPITEMIDLIST* ppidl);

// ---- Explorer windows: ShellWindows, IShellWindows, IWebBrowser2 ------------------------------
// The members programs use, in the order of their function tables' start; later members of
// the system's interfaces are not offered.
typedef LONG_PTR SHANDLE_PTR;
typedef DWORD LCID;
typedef LONG DISPID;

extern const CLSID CLSID_ShellWindows;
extern const IID IID_IDispatch;
extern const IID IID_IShellWindows;
extern const IID IID_IWebBrowser2;

// Late binding is not offered: every member answers E_NOTIMPL.
struct IDispatch : public IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, void** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, void* pDispParams,
                           VARIANT* pVarResult, void* pExcepInfo, UINT* puArgErr) = 0;
};

// The Explorer and web windows shown now (a snapshot taken at each call).
struct IShellWindows : public IDispatch {
    virtual HRESULT get_Count(LONG* Count) = 0;
    // index: VT_I4 (VT_I2 too). S_FALSE and a null window past the end; E_INVALIDARG for other
    // types.
    virtual HRESULT Item(VARIANT index, IDispatch** Folder) = 0;
};

// One Explorer window.
struct IWebBrowser2 : public IDispatch {
    // "file:///E:/docs" for a folder, the address for a web window, an empty text for the
    // drives folder. E_FAIL once the window is gone.
    virtual HRESULT get_LocationURL(BSTR* LocationURL) = 0;
    virtual HRESULT get_HWND(SHANDLE_PTR* pHWND) = 0;
    // URL: the drives folder's item-ID list as VT_ARRAY | VT_UI1 shows the drives folder
    // ("My Computer"), letting go of the folder shown before. Other targets: E_NOTIMPL.
    virtual HRESULT Navigate2(VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                              VARIANT* Headers) = 0;
};

// Puts an object into its running state; the layer's objects always run (S_OK), null is
// E_INVALIDARG.
HRESULT WINAPI OleRun(LPUNKNOWN pUnknown);
