#include <windows.h>

#include <memory>

#include "core/threads.h"

struct CLibraryThread::State {
    std::function<void()> run;
    // Set by the pool once the job has returned into the system's code.
    HANDLE left = nullptr;
    ~State() {
        if (left) CloseHandle(left);
    }
};

namespace {

void CALLBACK RunJob(PTP_CALLBACK_INSTANCE instance, void* context) {
    CLibraryThread::State& state = *static_cast<CLibraryThread::State*>(context);
    SetEventWhenCallbackReturns(instance, state.left);
    // A job may wait for seconds: the pool runs the others on other threads meanwhile.
    CallbackMayRunLong(instance);
    // Gone, with all it holds, before the job returns.
    const std::function<void()> run = std::move(state.run);
    run();
}

}  // namespace

CLibraryThread::~CLibraryThread() {
    // A job still running keeps its state: the pool may still use it.
    if (m_State && WaitForSingleObject(m_State->left, 0) == WAIT_OBJECT_0) delete m_State;
}

bool CLibraryThread::Start(std::function<void()> run) {
    auto state = std::make_unique<State>();
    state->run = std::move(run);
    state->left = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state->left || !TrySubmitThreadpoolCallback(&RunJob, state.get(), nullptr)) return false;
    m_State = state.release();
    return true;
}

void CLibraryThread::TakeIn() {
    if (!m_State) return;
    // The unload code waits here under the loader lock: the pool's thread does not need it to
    // end a job, and the body has returned already, so this is the last moment of the job.
    WaitForSingleObject(m_State->left, INFINITE);
    delete m_State;
    m_State = nullptr;
}
