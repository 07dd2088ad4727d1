#pragma once
// Builds control trees from skin XML (see README.md for the format).
#include <QString>

#include "ui_manager.h"

namespace corvid {

class CDialogBuilder {
public:
    // Builds the tree described by `xml`: a file name (resolved against the
    // manager's skin path, then the instance path; absolute paths as they
    // are) or XML text starting with "<". A file whose root is <Window> is a
    // window skin: when the manager has no root yet its window attributes,
    // fonts, defaults and styles are applied to the manager; the first control
    // inside is returned. Built later (a fragment with a <Window> root), its
    // window attributes are ignored and its fonts, defaults and styles are
    // added where the window has none of that id or name. A file whose root
    // is a control (a fragment) returns that control. The controls get the manager's defaults and styles; they join
    // the window's tree when the code adds the root to a container (or, for a
    // window skin, when CWindowWnd attaches it). `parent`, when given, gets
    // the root added as its last child. Returns nullptr when the file is
    // missing or not well-formed (the reason is in GetLastError()).
    CControlUI* Create(const QString& xml, const QString& type = QString(),
                       IDialogBuilderCallback* callback = nullptr,
                       CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);

    QString GetLastError() const { return m_lastError; }

    // Creates a control of a skin kind ("Button", "VerticalLayout", ...),
    // or nullptr for an unknown kind.
    static CControlUI* CreateControlOfClass(const QString& className);

private:
    QString m_lastError;
};

} // namespace corvid
