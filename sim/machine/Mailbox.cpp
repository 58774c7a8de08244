/*
 * Runs the service's half of an exchange of requests and answers through one shared page. attach
 * maps the page, pending compares its request number with the one in m_taken, take copies the
 * request and remembers its number, and answer and grantAhead publish under that remembered
 * number. So take comes before answer, and both need a mapped page; the other members accept an
 * unattached mailbox.
 */
#include "sim/machine/Mailbox.h"

#include "sim/machine/WinCodes.h"

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmsim {

void* mapSealedMemory(int fd, size_t size, uint32_t* error) {
    struct stat st;
    int seals = ::fcntl(fd, F_GET_SEALS);
    // fcntl fails with -1, which has all bits set and would pass the seal test, so the sign is
    // tested first.
    if (seals < 0 || !(seals & F_SEAL_SHRINK) || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) {
        *error = win::kInvalidParameter;
        return nullptr;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
        *error = win::kNotEnoughMemory;
        return nullptr;
    }
    *error = win::kSuccess;
    return p;
}

uint32_t Mailbox::attach(int fd, size_t size) {
    reset();
    if (fd < 0)
        return win::kInvalidParameter;
    uint32_t e = win::kInvalidParameter;
    if (size == proto::kMailboxBytes)
        m_page = static_cast<MailboxPage*>(mapSealedMemory(fd, size, &e));
    ::close(fd);
    // With requested at 7 here, pending stays false until the client stores another number.
    if (m_page)
        m_taken = m_page->requested.load(std::memory_order_acquire);
    return e;
}

void Mailbox::reset() {
    if (m_page)
        ::munmap(m_page, proto::kMailboxBytes);
    m_page = nullptr;
    m_taken = 0;
}

bool Mailbox::pending() const {
    return m_page && m_page->requested.load(std::memory_order_seq_cst) != m_taken;
}

bool Mailbox::take(std::string* payload) {
    m_taken = m_page->requested.load(std::memory_order_acquire);
    // One read into a local: the size checked is the size copied, whatever the client writes
    // meanwhile.
    uint32_t size = m_page->requestSize;
    if (size > MailboxPage::kPayloadBytes)
        return false;
    payload->assign(m_page->request, size);
    return true;
}

bool Mailbox::answer(const std::string& payload) {
    if (payload.size() > MailboxPage::kPayloadBytes)
        return false;
    std::memcpy(m_page->answer, payload.data(), payload.size());
    m_page->answerSize = static_cast<uint32_t>(payload.size());
    // Stored after the bytes and their size, so a client that sees the number finds the whole
    // answer.
    m_page->answered.store(m_taken, std::memory_order_seq_cst);
    return m_page->client.exchange(MailboxPage::Answered, std::memory_order_seq_cst) == MailboxPage::Sleeping;
}

void Mailbox::grantAhead(uint64_t offset, uint64_t length) {
    if (!m_page)
        return;
    m_page->grantOffset = offset;
    m_page->grantLength = length;
    m_page->grantedAhead.store(m_taken, std::memory_order_release);
}

void Mailbox::setAwake(bool awake) {
    if (m_page)
        m_page->serviceAwake.store(awake ? 1 : 0, std::memory_order_seq_cst);
}

} // namespace qmsim
