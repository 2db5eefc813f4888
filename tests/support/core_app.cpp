/*
 * Gives the process a Qt application object on demand.
 */
#include "tests/support/core_app.h"

#include <QCoreApplication>

namespace corvane::test {

void EnsureCoreApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    // QCoreApplication keeps a reference to argc, so these must live as long as it does.
    static int argc = 1;
    static char name[] = "corvane-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

}  // namespace corvane::test
