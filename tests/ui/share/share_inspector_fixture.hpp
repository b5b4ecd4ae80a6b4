#pragma once
// The share inspector over the app model of the model tests (a manual executor in virtual time)
// with the scripted diagnostics, process and activity services.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model/model_fixture.hpp"
#include "ui/share/share_inspector_doubles.hpp"
#include "ui/share/share_inspector_model.hpp"

namespace drivlet::testing {

class InspectorTest : public ModelTest {
  protected:
    using Section = ShareInspectorModel::Section;

    InspectorTest() {
        model->stop();
        model = AppModel::make(executor, inspectorServices());
    }
    ~InspectorTest() override {
        if (inspector) inspector->stop();
        inspector.reset();
        diagnostics->letGo();
        processInspector->letGo();
        executor.runUntil(
            [&] { return diagnostics->waiting() == 0 && processInspector->waiting() == 0; });
        settle();
    }

    AppModel::Services inspectorServices() {
        AppModel::Services s = services();
        s.diagnostics = diagnostics;
        s.processInspector = processInspector;
        s.activity = activity;
        return s;
    }

    void setLibrary(std::vector<Share> shares) {
        model->library.set(LibraryDocument(std::move(shares), {}));
    }

    // Runs a task to its end on the executor.
    void finish(Task<> task) {
        const TaskHandle handle = spawn(executor, std::move(task));
        EXPECT_TRUE(waitFor([&] { return handle.done(); }));
    }

    // An inspector of the share, shown.
    void open(const Share& inspected, Section section = Section::connection) {
        inspector = ShareInspectorModel::make(inspected.id, model, section);
        inspector->start();
    }

    std::shared_ptr<ScriptedDiagnostics> diagnostics = std::make_shared<ScriptedDiagnostics>();
    std::shared_ptr<ScriptedProcesses> processInspector = std::make_shared<ScriptedProcesses>();
    std::shared_ptr<ScriptedActivity> activity = std::make_shared<ScriptedActivity>();
    std::shared_ptr<ShareInspectorModel> inspector;
};

}  // namespace drivlet::testing
