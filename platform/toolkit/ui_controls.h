#pragma once
// Controls of the window toolkit: every control's header, for the windows.
//
// Each control kind has its own header (ui_label.h, ui_button.h, ...; see
// README.md in this folder); the toolkit's own sources include what they use.
// Edits, rich edits, combos, lists (scroll areas) and the web browser use
// Qt's own widgets, the other kinds paint themselves in the shared style.
#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui_base.h"
#include "ui_control.h"
#include "ui_label.h"
#include "ui_text.h"
#include "ui_button.h"
#include "ui_option.h"
#include "ui_check_box.h"
#include "ui_edit.h"
#include "ui_rich_edit.h"
#include "ui_combo.h"
#include "ui_list_label_element.h"
#include "ui_container.h"
#include "ui_vertical_layout.h"
#include "ui_horizontal_layout.h"
#include "ui_tab_layout.h"
#include "ui_list_header.h"
#include "ui_list_container_element.h"
#include "ui_list.h"
#include "ui_web_browser.h"
