/*
 * Runs the shared dialog contract tests against the headless dialog, through a renderer type whose
 * open builds one and shows the requested panel.
 */
#include "tests/unit/dialogs/ops_contract.h"

#include "dialogs/headless_dialog.h"

namespace {

struct headless_renderer {
    static std::unique_ptr<headless_dialog> open(dialog_layout* layout, void* data, const char* path)
    {
        auto dialog = std::make_unique<headless_dialog>(layout, data);
        dialog->show_panel(path);
        return dialog;
    }
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(headless, dialog_ops_contract, headless_renderer);
