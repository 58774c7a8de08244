#include "kernel/KernelObject.h"

namespace qmplat {

std::mutex& kernelMutex() {
    static std::mutex* m = new std::mutex; // never destroyed: threads may outlive static destruction
    return *m;
}

std::condition_variable& kernelCondition() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

void notifyKernel() { kernelCondition().notify_all(); }

} // namespace qmplat
