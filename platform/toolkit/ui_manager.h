#pragma once
// The paint manager of a window: its control tree, names, option groups,
// control timers, notifications, fonts and skin defaults, plus the
// program-wide instance path and message loop.
#include <QFont>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QRect>
#include <QSize>
#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "ui_base.h"
#include "ui_controls.h"

class QWidget;
class QTimer;

namespace corvid {

class CWindowWnd;

// A control notification: type text and the control that raised it.
struct TNotifyUI {
    QString sType;          // "click", "selectchanged", "itemselect", "itemclick", "itemactivate",
                            // "timer", "setfocus", "killfocus", "textchanged", "return"
    QString sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;  // milliseconds since the program started
    QPoint ptMouse;         // cursor position in window coordinates
    WPARAM wParam = 0;      // "timer": the timer id; "itemselect": the new index
    LPARAM lParam = 0;      // "itemselect": the previous index
};

class INotifyUI {
public:
    virtual ~INotifyUI() = default;
    virtual void Notify(TNotifyUI& msg) = 0;
};

// Consulted before a window message is dispatched to the window. Setting
// bHandled stops the message there.
class IMessageFilterUI {
public:
    virtual ~IMessageFilterUI() = default;
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

// Lets a window create controls of its own kinds while a skin is built.
class IDialogBuilderCallback {
public:
    virtual ~IDialogBuilderCallback() = default;
    virtual CControlUI* CreateControl(const QString& className) = 0;
};

// Text callback of list cells. No list of the toolkit asks it: every window
// has it through WindowImplBase, whose answer is no text.
class IListCallbackUI {
public:
    virtual ~IListCallbackUI() = default;
    virtual QString GetItemText(CControlUI* list, int item, int subItem) = 0;
};

// The options of one group, in the order they joined it. The object lives as
// long as its paint manager, also when the group becomes empty.
class COptionGroupUI {
public:
    int GetSize() const { return static_cast<int>(m_options.size()); }
    bool IsEmpty() const { return m_options.empty(); }
    COptionUI* GetAt(int index) const
    {
        return index >= 0 && index < GetSize() ? m_options[static_cast<size_t>(index)] : nullptr;
    }
    int Find(const COptionUI* option) const;
    // The first selected option, or nullptr.
    COptionUI* GetSelected() const;

private:
    friend class CPaintManagerUI;
    std::vector<COptionUI*> m_options;
};

// A font of a skin (<Font id=... name=... size=... bold=... />).
struct SkinFont {
    QString name;
    int size = 12; // pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // ---- Program-wide ----------------------------------------------------------
    // Accepted for the program entry; the instance path is the executable's folder.
    static void SetInstance(void* instance);
    // Folder of the executable with a trailing "/" (where Skins/ and sound/ are).
    static QString GetInstancePath();
    // Overrides the instance path (tests); "" restores the default.
    static void SetInstancePath(const QString& path);
    // Folder that relative skin and image names start from: instance path +
    // the window's skin folder. Per window; this is the program-wide default
    // ("Skins/" under the instance path).
    static QString GetResourcePath();
    // Runs the message loop until postQuitMessage; returns the exit code.
    static int MessageLoop();

    // ---- The window --------------------------------------------------------------
    // Binds the manager to its window (done by CWindowWnd).
    void Init(CWindowWnd* window, QWidget* host);
    CWindowWnd* GetWindow() const;
    HWND GetPaintWindow() const;
    QWidget* GetHostWidget() const;
    // Skin folder of this window (e.g. "Skins/"), relative to the instance path.
    QString GetSkinFolder() const;
    void SetSkinFolder(const QString& folder);
    // instance path + skin folder
    QString GetSkinPath() const;
    // Resolves a file name used by a skin or by code ("tree_open.png",
    // "Skins/calledIn.png", "Skins\\calledIn.png", absolute paths): tried
    // against the skin path, then the instance path. Returns "" when not found.
    QString ResolveFile(const QString& name) const;

    // Root of the control tree (takes ownership); returns false when refused.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const;

    // ---- Window attributes from the skin ---------------------------------------
    QSize GetInitSize() const;
    void SetInitSize(QSize size);
    QSize GetMinInfo() const;
    void SetMinInfo(QSize size);
    QSize GetMaxInfo() const;
    void SetMaxInfo(QSize size);
    // Caption area: left, top, right, bottom; bottom is its height from the top;
    // right 0 = the whole width.
    QRect GetCaptionRect() const;
    void SetCaptionRect(QRect rc);
    // Resize borders (left, top, right, bottom); 0 = not resizable there.
    QRect GetSizeBox() const;
    void SetSizeBox(QRect rc);
    QSize GetRoundCorner() const;
    void SetRoundCorner(QSize size);
    ARGB GetWindowBkColor() const;
    void SetWindowBkColor(ARGB color);
    ARGB GetWindowBorderColor() const;
    void SetWindowBorderColor(ARGB color);

    // ---- Fonts and defaults ---------------------------------------------------------
    void AddFont(int id, const SkinFont& font, bool isDefault = false);
    bool HasFont(int id) const;
    // The font with that id; -1 or an unknown id gives the default font.
    QFont GetFont(int id) const;
    QFont GetDefaultFont() const;
    // Attributes applied to every control of a kind before its own ones
    // (<Default name="Button" .../>), and named styles (<Style name="..."/>,
    // used with the attribute style="...").
    void AddDefaultAttributeList(const QString& controlClass, const QString& attributes);
    QString GetDefaultAttributeList(const QString& controlClass) const;
    void AddStyle(const QString& name, const QString& attributes);
    QString GetStyle(const QString& name) const;
    // Default text colours of the shared style.
    ARGB GetDefaultTextColor() const;
    void SetDefaultTextColor(ARGB color);
    ARGB GetDefaultDisabledColor() const;
    void SetDefaultDisabledColor(ARGB color);
    ARGB GetDefaultLinkColor() const;
    void SetDefaultLinkColor(ARGB color);

    // ---- Finding controls -------------------------------------------------------------
    // The control of that name in the window's tree; among several with the
    // same name the one created first. nullptr when there is none.
    CControlUI* FindControl(const QString& name) const;
    template <class T>
    T* FindControlAs(const QString& name) const { return dynamic_cast<T*>(FindControl(name)); }
    // The control under a point (window coordinates), or nullptr.
    CControlUI* FindControl(QPoint pt) const;
    // The first descendant of parent with that name (depth first).
    CControlUI* FindSubControlByName(CControlUI* parent, const QString& name) const;
    // Every control of the tree, depth first (for tests and tools).
    std::vector<CControlUI*> GetAllControls() const;

    // ---- Option groups ----------------------------------------------------------------
    // nullptr when no option of that group ever joined.
    COptionGroupUI* GetOptionGroup(const QString& group);
    bool AddOptionGroup(const QString& group, COptionUI* option);
    // Takes the option out of its group; false when it was not in it.
    bool RemoveOptionGroup(const QString& group, COptionUI* option);
    void RemoveAllOptionGroups();

    // ---- Control timers -----------------------------------------------------------------
    // Starts (or restarts) a timer of the control; each tick sends "timer"
    // with wParam = timerId to the window's notifiers. Timers of a control
    // end when it leaves the tree.
    bool SetTimer(CControlUI* control, UINT timerId, UINT elapseMs);
    bool KillTimer(CControlUI* control, UINT timerId);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();
    bool HasTimer(CControlUI* control, UINT timerId) const;
    // Sends the timer's tick now (tests); false when no such timer runs.
    bool FireTimer(CControlUI* control, UINT timerId);

    // ---- Notifications --------------------------------------------------------------------
    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    // Delivers a notification to every notifier (on the interface thread;
    // async queues it after the current event).
    void SendNotify(TNotifyUI& msg, bool async = false);
    void SendNotify(CControlUI* control, const QString& type, WPARAM wParam = 0, LPARAM lParam = 0,
                    bool async = false);

    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    // Runs the pre-message filters; true when one of them handled the message.
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // ---- Focus and layout -------------------------------------------------------------------
    CControlUI* GetFocus() const;
    void SetFocus(CControlUI* control);
    // Asks for a new layout of the whole tree after the current event.
    void NeedUpdate();
    // Lays the tree out now (the driver and GetPos() call it).
    void UpdateLayout();
    bool IsUpdateNeeded() const;

    // ---- Internal -------------------------------------------------------------------------------
    // Destroys the control tree, its timers and option groups (window destruction).
    void DestroyTree();
    // True when the control (with that creation serial) is in the tree now.
    // Senders of queued notifications are answered from a set; any other
    // control by a walk of the tree.
    bool IsLive(const CControlUI* control, std::uint64_t serial) const;
    void ReapObjects(CControlUI* control); // a control leaves the tree
    void SetFocusState(CControlUI* control, bool focused);
    // A control joins / leaves the window's tree (or changes its name in it).
    void Register(CControlUI* control);
    void Unregister(CControlUI* control);
    // Number of controls in the tree (for tests and benchmarks).
    int GetControlCount() const;

private:
    struct Timer;
    // The name index. A name held by one control of the tree is in
    // m_singleNames: an open-addressed table of the controls themselves
    // (linear probing, keyed by the control's name), so that the names of
    // list rows cost one pointer each. The unused top bits of a pointer hold
    // bits of the name's hash, so a probe rarely reads another control. A name held by several is in
    // m_sharedNames with their number and the oldest; when the oldest of
    // several leaves, the next is looked up in the tree the next time the
    // name is asked for.
    class SingleNames {
    public:
        CControlUI* find(const QString& name, size_t hash) const;
        void insert(CControlUI* control, size_t hash);
        bool erase(const CControlUI* control, size_t hash);
        void clear();

    private:
        void grow();
        static CControlUI* control(quintptr slot);
        static quintptr slot(CControlUI* control, size_t hash);
        static bool mayMatch(quintptr slot, size_t hash);
        std::vector<quintptr> m_slots;
        size_t m_used = 0;
    };
    struct NameEntry {
        CControlUI* oldest = nullptr;
        std::uint32_t count = 0;
    };
    SingleNames m_singleNames;
    mutable QHash<QString, NameEntry> m_sharedNames;
    // Senders of queued notifications not yet delivered (with their serial
    // and number of notifications), so that delivery can tell whether the
    // control is still in the tree; a control leaving the tree leaves it.
    struct Watch {
        std::uint64_t serial = 0;
        int pending = 0;
    };
    QHash<const CControlUI*, Watch> m_watched;
    int m_controlCount = 0;
    CWindowWnd* m_window = nullptr;
    QWidget* m_host = nullptr;
    QString m_skinFolder = QStringLiteral("Skins/");
    CControlUI* m_root = nullptr;
    QSize m_initSize;
    QSize m_minInfo;
    QSize m_maxInfo;
    QRect m_caption;
    QRect m_sizeBox;
    QSize m_roundCorner;
    ARGB m_windowBkColor = 0;
    ARGB m_windowBorderColor = 0;
    std::map<int, SkinFont> m_fonts;
    int m_defaultFont = -1;
    QHash<QString, QString> m_defaultAttributes;
    QHash<QString, QString> m_styles;
    ARGB m_defaultTextColor = 0xFF333333;
    ARGB m_defaultDisabledColor = 0xFFA0A0A0;
    ARGB m_defaultLinkColor = 0xFF339999;
    std::map<QString, std::unique_ptr<COptionGroupUI>> m_optionGroups;
    std::vector<std::unique_ptr<Timer>> m_timers;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_preFilters;
    CControlUI* m_focus = nullptr;
    bool m_updateNeeded = false;
    bool m_updateQueued = false;
    bool m_inLayout = false;
};

} // namespace corvid
