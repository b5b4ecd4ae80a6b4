/*
 * Adapts the model's URL handler to the delegate's handleControlURL callback.
 */
#include "app/shell/control_url_handoff.hpp"

namespace drivlet {

void handControlURLToModel(AppModel& model, const std::string& url) {
    model.handleControlURL(url);
}

}  // namespace drivlet
