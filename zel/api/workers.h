// The workers of the seven long device operations: each export checks its arguments, draws the
// worker's place in the device's queue, and starts the worker, which runs the operation on the
// device's connector while it holds the device lock and reports to the caller's window.
//
// Every Start... function takes the device (the worker shares it until it ends) and returns
// NO_ERROR when the worker runs, or ERROR_INVALID_ARG when no thread could be started (nothing
// is then reported, and what was handed over is closed). A worker reports nothing once the
// library is unloading.
//
// Thread-safety: called on any caller's thread; each worker owns its parameter block.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "api/scale_device.h"
#include "zel.h"

int32_t StartConnectWorker(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window,
                           uint32_t message);
int32_t StartDisconnectWorker(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window,
                              uint32_t message);
int32_t StartStatusWorker(std::shared_ptr<CScaleDevice> device, ZEL_WINDOW window,
                          uint32_t message);
int32_t StartResetWorker(std::shared_ptr<CScaleDevice> device, uint16_t files, ZEL_WINDOW window,
                         uint32_t message);
// The file is open for binary reading; `path` is the caller's text, copied.
int32_t StartSendWorker(std::shared_ptr<CScaleDevice> device, std::unique_ptr<std::ifstream> file,
                        const char* path, uint8_t fileType, ZEL_WINDOW window, uint32_t message);
// The file is open (emptied) for binary writing.
int32_t StartReceiveWorker(std::shared_ptr<CScaleDevice> device,
                           std::unique_ptr<std::ofstream> file, const char* path, uint8_t fileType,
                           ZEL_WINDOW window, uint32_t message);
// The buffer and the count are the caller's, written by the worker.
int32_t StartGetBlockWorker(std::shared_ptr<CScaleDevice> device, void* buffer, uint32_t bufferSize,
                            uint32_t* received, uint8_t fileType, uint16_t chunk, ZEL_WINDOW window,
                            uint32_t message, uint32_t answerMs);
