/*
 * Turns an editor case or an inspector selection into a newly allocated dialog. editorSheet()
 * picks the dialog class by visiting the editor's variant, inspectorSheet() translates the opening
 * section first. Both hand the dialog to the given parent and keep no pointer to it. The factory's
 * model, executor and seams are passed on to the dialogs as they need them.
 */
#include "ui/sheets/qt/sheet_factory.hpp"

#include <variant>

#include "ui/share/qt/share_editor_sheet.hpp"
#include "ui/share/qt/share_inspector.hpp"
#include "ui/transfer/qt/export_editor_save_chooser.hpp"
#include "ui/transfer/qt/export_editor_sheet.hpp"
#include "ui/transfer/qt/group_editor_sheet.hpp"
#include "ui/transfer/qt/import_editor_sheet.hpp"

namespace drivlet::ui {

namespace {

// Keeps a shared object alive as long as the dialog it is attached to: it is deleted with the
// dialog's children, after the dialog's own destructor has run.
template <class T>
class LifetimeHolder final : public QObject {
  public:
    LifetimeHolder(std::shared_ptr<T> held, QObject* parent)
        : QObject(parent), held_(std::move(held)) {}

  private:
    std::shared_ptr<T> held_;
};

ShareInspectorModel::Section inspectorSection(InspectorSection section) {
    switch (section) {
        case InspectorSection::connection:
            return ShareInspectorModel::Section::connection;
        case InspectorSection::activity:
            return ShareInspectorModel::Section::activity;
        case InspectorSection::apps:
            return ShareInspectorModel::Section::apps;
    }
    // Reached just for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new section is not mapped.
    return ShareInspectorModel::Section::connection;
}

}  // namespace

SheetFactory::SheetFactory(std::shared_ptr<AppModel> model, MainExecutor& executor, Seams seams)
    : model_(std::move(model)), executor_(executor), seams_(std::move(seams)) {
    // editorSheet() dereferences this chooser, so it must not stay null. The other two seams are
    // passed on as given, null included.
    if (!seams_.exportChooser) seams_.exportChooser = std::make_shared<FileDialogSaveChooser>();
}

QDialog* SheetFactory::editorSheet(const Editor& editor, QWidget* parent) const {
    // One overload per case: std::visit does not compile for an alternative that no overload
    // accepts, so a new editor case has to be handled here.
    struct Build {
        const SheetFactory& factory;
        QWidget* parent;

        QDialog* operator()(const Editor::ShareCase& c) const {
            return new ShareEditorSheet(factory.model_, c.share, c.isNew, c.initialGroupIDs, parent,
                                        factory.seams_.folderChooser);
        }
        QDialog* operator()(const Editor::GroupCase& c) const {
            return new GroupEditorSheet(*factory.model_, factory.executor_, c.group, parent);
        }
        QDialog* operator()(const Editor::ImportCase& c) const {
            return new ImportEditorSheet(factory.model_, c.preview, parent);
        }
        QDialog* operator()(const Editor::ExportCase&) const {
            auto* sheet = new ExportEditorSheet(*factory.model_, factory.executor_,
                                                *factory.seams_.exportChooser, parent);
            // The sheet receives the chooser as a plain reference. The holder, a child of the
            // sheet, shares ownership, so the chooser stays alive even if the factory goes first.
            new LifetimeHolder<SaveChooser>(factory.seams_.exportChooser, sheet);
            return sheet;
        }
    };
    return std::visit(Build{*this, parent}, editor.value());
}

QDialog* SheetFactory::inspectorSheet(const InspectorSelection& selection, QWidget* parent) const {
    return new ShareInspector(selection.id, *model_, inspectorSection(selection.section),
                              seams_.applications, parent);
}

}  // namespace drivlet::ui
