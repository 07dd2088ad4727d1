// Without Qt WebEngine the web browser control shows a stand-in panel.
#include "ui_internal.h"

namespace corvid::detail {

bool webEngineAvailable() { return false; }
QWidget* createWebEngineView(QWidget*) { return nullptr; }
void webEngineLoad(QWidget*, const QString&) {}

} // namespace corvid::detail
