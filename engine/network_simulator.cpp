// Random packet loss on received RTP, for the voice benchmark only
// (bench/audio): `[net] corvid_bench_loss` in the engine's configuration is
// the percentage of incoming RTP packets the engine drops before decoding
// them (oRTP's network simulator). Without the value, or with 0, nothing
// changes; no setting of the client writes it.
#include <linphone/core.h>

#include <mutex>

#include "engine.h"

namespace corvid {

// Reads the value once the engine exists; every call started afterwards
// carries it. Called with the engine made, before the first call.
void engineApplyNetworkSimulator() {
    std::lock_guard<std::recursive_mutex> lock(engineLock);
    if (!core)
        return;
    const float loss = linphone_config_get_float(linphone_core_get_config(core), "net", "corvid_bench_loss", 0.0f);
    if (!(loss > 0.0f))
        return; // also a value that is not a number
    OrtpNetworkSimulatorParams params{};
    params.enabled = TRUE;
    params.loss_rate = loss > 100.0f ? 100.0f : loss;
    params.rtp_only = TRUE; // RTCP keeps flowing: the call's reports stay readable
    params.mode = OrtpNetworkSimulatorInbound;
    linphone_core_set_network_simulator_params(core, &params);
}

} // namespace corvid
