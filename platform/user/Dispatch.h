// Handling of sent messages on the receiving thread, and the wait of a sender.
#pragma once

#include "user/ThreadQueue.h"

#include <mutex>

namespace qmplat {

// Handles every message sent to the calling thread's windows (lk holds the kernel lock; it is
// released while each window procedure runs). Answers whether any was handled.
bool dispatchSentMessages(std::unique_lock<std::mutex>& lk, ThreadQueue& queue);

// Waits (kernel lock held by lk) until `message` is answered or the machine deadline passes,
// handling the messages sent to the calling thread meanwhile, as a thread blocked in
// SendMessage does. Answers whether it was answered.
bool awaitAnswer(std::unique_lock<std::mutex>& lk, const SentMessage& message, uint64_t deadline);

// Answers a message that came from another process (through the service or directly); does
// nothing for one sent within this process. Without the kernel lock.
void answerRemote(const SentMessage& message, bool ok, LRESULT result);

// Depth of sent-message handling on this thread (InSendMessage).
int& sentMessageDepth();
// Whether the message being handled on this thread was sent from another process (while a
// nested message of this process is handled too: what that one answers may travel back).
bool handlingForeignMessage();

} // namespace qmplat
