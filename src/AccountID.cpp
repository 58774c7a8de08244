/*
 * Builds a text that names the user and computer and reduces it to a fixed 14-byte identity. GetID
 * starts the work on demand: Compute collects the text, ComputeFromText hashes it with SHA-1
 * through the Windows crypto provider, and FoldDigest shortens the digest. The result is kept in
 * the object, and later GetID calls skip the work once m_computed is set.
 */
#include "AccountID.h"

#include "AppLog.h"
#include "DriveInfo.h"
#include "NetShare.h"

#include <cstring>
#include <vector>

namespace {

const size_t kAdapterBufferSize = 10240;

} // namespace

// A part that can't be read is logged and skipped rather than ending the call. The digest covers
// the whole text, so a change to the order, the separators or the MAC format gives the same
// computer another identity.
CString GetAccountID()
{
    CString text;

    CNetShare* net = CNetShare::Instance();
    if (!net) {
        APP_LOG_ERROR("Pocketron Instance fail!\n");
    } else {
        text = net->GetDomainName();
    }
    if (text.IsEmpty())
        APP_LOG_ERROR("GetAccountID - no domain info");

    char user[UNLEN + 1] = {0};
    DWORD userSize = sizeof user;
    if (GetUserNameA(user, &userSize)) {
        user[UNLEN] = '\0';
        text += "/";
        text += user;
    } else {
        APP_LOG_ERROR("GetAccountID - no user name");
    }

    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {0};
    DWORD computerSize = sizeof computer;
    if (GetComputerNameA(computer, &computerSize)) {
        computer[MAX_COMPUTERNAME_LENGTH] = '\0';
        text += "/";
        text += computer;
    } else {
        APP_LOG_ERROR("GetAccountID - no computer name");
    }

    CString serial = CDriveInfo('C').GetVolumeSerial();
    if (!serial.IsEmpty()) {
        text += "/";
        text += serial;
    } else {
        APP_LOG_ERROR("GetAccountID - no serial number");
    }

    // Whole adapter records, at least the classic buffer size.
    std::vector<IP_ADAPTER_INFO> adapters(kAdapterBufferSize / sizeof(IP_ADAPTER_INFO) + 1);
    // GetAdaptersInfo takes the size in bytes, not records, and fails if the list needs more room;
    // the address is then left out.
    ULONG size = ULONG(adapters.size() * sizeof(IP_ADAPTER_INFO));
    if (GetAdaptersInfo(adapters.data(), &size) == ERROR_SUCCESS) {
        const BYTE* a = adapters[0].Address;
        CString mac;
        mac.Format("%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
        text += "/";
        text += mac;
    } else {
        APP_LOG_ERROR("GetAccountID - no Mac info");
    }
    return text;
}

CAccountID::CAccountID()
    : m_computed(FALSE), m_length(ID_LENGTH)
{
    std::memset(m_id, 0, sizeof m_id);
}

CAccountID::~CAccountID() = default;

void CAccountID::FoldDigest(const BYTE digest[DIGEST_LENGTH], BYTE id[ID_LENGTH])
{
    std::memcpy(id, digest, ID_LENGTH);
    // The six tail bytes are XORed over the front: digest[14] goes into id[0] and digest[19] into
    // id[5], while id[6] to id[13] stay plain digest bytes.
    for (int i = ID_LENGTH; i < DIGEST_LENGTH; ++i)
        id[i - ID_LENGTH] ^= digest[i];
}

BOOL CAccountID::ComputeFromText(const CString& text, BYTE id[ID_LENGTH])
{
    if (text.IsEmpty()) {
        APP_LOG_ERROR("AccountID is empty");
        return FALSE;
    }
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        APP_LOG_ERROR("CryptAcquireContext");
        return FALSE;
    }
    BOOL ok = FALSE;
    HCRYPTHASH hash = 0;
    BYTE digest[DIGEST_LENGTH] = {0};
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash)) {
        APP_LOG_ERROR("CryptCreateHash");
    } else {
        DWORD hashSize = 0;
        DWORD hashSizeLength = sizeof hashSize;
        DWORD digestLength = sizeof digest;
        // The length leaves out the terminating null, so the null isn't part of the digest.
        if (!CryptHashData(hash, reinterpret_cast<const BYTE*>((LPCTSTR)text), DWORD(text.GetLength()), 0)) {
            APP_LOG_ERROR("CryptHashData");
        } else if (!CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&hashSize),
                                      &hashSizeLength, 0)) {
            APP_LOG_ERROR("CryptGetHashParam - HP_HASHSIZE");
        } else if (!CryptGetHashParam(hash, HP_HASHVAL, digest, &digestLength, 0) ||
                   digestLength != DIGEST_LENGTH) {
            APP_LOG_ERROR("CryptGetHashParam - HP_HASHVAL");
        } else {
            FoldDigest(digest, id);
            ok = TRUE;
        }
        // The hash is destroyed before its provider is released, on the failure paths too.
        CryptDestroyHash(hash);
    }
    CryptReleaseContext(provider, 0);
    std::memset(digest, 0, sizeof digest);
    return ok;
}

BOOL CAccountID::Compute()
{
    BYTE id[ID_LENGTH] = {0};
    // A local buffer takes the result, so a failure leaves the earlier m_id untouched.
    if (!ComputeFromText(GetAccountID(), id))
        return FALSE;
    std::memcpy(m_id, id, sizeof m_id);
    m_length = ID_LENGTH;
    return TRUE;
}

const BYTE* CAccountID::GetID()
{
    if (!m_computed) {
        m_computed = Compute();
        // One more try; its answer is not kept, so the next call tries again.
        if (!m_computed)
            Compute();
    }
    return m_id;
}
