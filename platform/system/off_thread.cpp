#include "off_thread.h"

namespace corvid {

std::atomic<int>& detail::offThreadRunning()
{
    static std::atomic<int> running{0};
    return running;
}

int offThreadRunning()
{
    return detail::offThreadRunning().load(std::memory_order_acquire);
}

} // namespace corvid
