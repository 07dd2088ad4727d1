#pragma once
// A replaceable function: the desktop services keep one each (message-box
// presenter, sound player, popup menu, URL opener, quit handler) so tests can
// observe and answer them. Safe to read and replace from any thread; an empty
// function means "use the default".
#include <mutex>
#include <utility>

namespace corvid {

template <class F>
class Replaceable {
public:
    F get() const
    {
        std::lock_guard lock(m_mutex);
        return m_function;
    }
    // Installs f and returns the previous function.
    F replace(F f)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_function, std::move(f));
    }

private:
    mutable std::mutex m_mutex;
    F m_function;
};

} // namespace corvid
