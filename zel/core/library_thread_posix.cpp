/*
 * Backs each CLibraryThread with a std::thread in a heap-allocated State: Start creates it, TakeIn
 * joins and frees it, the destructor detaches it.
 */
#include <memory>
#include <system_error>
#include <thread>

#include "core/threads.h"

struct CLibraryThread::State {
    std::thread thread;
};

CLibraryThread::~CLibraryThread() {
    // Deleting a State whose std::thread is still joinable would terminate the process.
    if (m_State && m_State->thread.joinable()) m_State->thread.detach();
    delete m_State;
}

bool CLibraryThread::Start(std::function<void()> run) {
    auto state = std::make_unique<State>();
    try {
        state->thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
        return false;
    }
    m_State = state.release();
    return true;
}

void CLibraryThread::TakeIn() {
    if (!m_State) return;
    if (m_State->thread.joinable()) m_State->thread.join();
    delete m_State;
    m_State = nullptr;
}
