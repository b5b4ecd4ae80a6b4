#include "app/shell/control_url_handoff.hpp"

#include "platform/system/unified_log.hpp"

namespace drivlet {

namespace {

// The model's URL entry, where this build's model has one.
template <class Model>
void handOver(Model& model, const std::string& url) {
    if constexpr (requires { model.handleControlURL(url); }) {
        model.handleControlURL(url);
    } else {
        static platform::UnifiedLog log("local.pondrix.Pondrix", "app");
        log.error("control URL dropped: the app model takes no URLs yet");
    }
}

}  // namespace

void handControlURLToModel(AppModel& model, const std::string& url) {
    handOver(model, url);
}

}  // namespace drivlet
