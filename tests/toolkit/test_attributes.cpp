// Control attributes beyond the vocabulary page: names in any case, the
// attributes no skin of the client sets (aliases, cursor, keyboard), what a
// control's own value does against kind defaults and styles, and names a kind
// accepts without any effect.
#include <gtest/gtest.h>

#include <QCursor>
#include <QImage>

#include <functional>
#include <memory>

#include "test_support.h"

using namespace corvid;
using namespace corvid::testkit;

namespace {

// Gives nullptr when the control is of another kind. Most readers below dereference the result at
// once, so a row's reader must ask for the kind its maker creates, or for one that kind is built
// on, as with CContainerUI for a horizontal layout.
template <class T>
T* as(CControlUI* control)
{
    return dynamic_cast<T*>(control);
}

} // namespace

// Every kind looks its attribute names up without regard to case, its own
// names and those of the kinds it is built on alike; set on a control that
// is in no window yet.
TEST(ToolkitAttributes, EveryKindReadsItsAttributesInAnyCaseBeforeItJoinsAWindow)
{
    // One row is one check: make a control, set one attribute on it, and let took look at the
    // result through the control's getters.
    struct Case {
        const char* what;
        // Returns a bare pointer that the loop below takes into a unique_ptr, so a maker must hand
        // out a new control on each call.
        std::function<CControlUI*()> make;
        const char* name;
        const char* value;
        std::function<bool(CControlUI*)> took;
    };
    // Rows named after "a label's attribute" or the like set a name that belongs to a kind further
    // down the inheritance chain. Two rows cover values out of range: pos "50,0,10,0" would give a
    // width of 10 - 50 = -40 and must end as 0, and a border size of -4 must end as 0 too.
    const std::vector<Case> cases = {
        {"control name", [] { return new CControlUI; }, "Name", "x1", [](CControlUI* c) { return c->GetName() == "x1"; }},
        {"control bkcolor1 (alias of bkcolor)", [] { return new CControlUI; }, "BkColor1", "#FF102030",
         [](CControlUI* c) { return c->GetBkColor() == 0xFF102030u; }},
        {"control float", [] { return new CControlUI; }, "FLOAT", "true", [](CControlUI* c) { return c->IsFloat(); }},
        {"control pos", [] { return new CControlUI; }, "Pos", "10, 20, 110, 50", [](CControlUI* c) {
             // The four numbers are left, top, right and bottom, not a size: 110 - 10 gives the
             // width 100 and 50 - 20 the height 30.
             return c->GetFixedXY() == QPoint(10, 20) && c->GetFixedWidth() == 100 && c->GetFixedHeight() == 30;
         }},
        {"control pos with the right edge left of the left", [] { return new CControlUI; }, "pos", "50,0,10,0",
         [](CControlUI* c) { return c->GetFixedXY() == QPoint(50, 0) && c->GetFixedWidth() == 0; }},
        {"control bordersize below 0", [] { return new CControlUI; }, "bordersize", "-4",
         [](CControlUI* c) { return c->GetBorderSize() == 0; }},
        {"control minwidth", [] { return new CControlUI; }, "MinWidth", "33", [](CControlUI* c) { return c->GetMinWidth() == 33; }},
        {"label textcolor", [] { return new CLabelUI; }, "TextColor", "#FF0000FF",
         [](CControlUI* c) { return as<CLabelUI>(c)->GetTextColor() == 0xFF0000FFu; }},
        {"label wordbreak (alias of multiline)", [] { return new CLabelUI; }, "WordBreak", "true", [](CControlUI* c) {
             // Both flags are checked because wrapping needs two changes: the word break flag goes
             // on and the single line flag has to go off.
             const UINT style = as<CLabelUI>(c)->GetTextStyle();
             return (style & DT_WORDBREAK) && !(style & DT_SINGLELINE);
         }},
        {"label align and valign together", [] { return new CLabelUI; }, "Align", "right bottom", [](CControlUI* c) {
             // A single align value may carry a word for each direction. "bottom" must also clear
             // vertical centring, or the two vertical flags would stand side by side.
             const UINT style = as<CLabelUI>(c)->GetTextStyle();
             return (style & DT_RIGHT) && (style & DT_BOTTOM) && !(style & DT_VCENTER);
         }},
        {"label valign center", [] { return new CLabelUI; }, "VALIGN", "center", [](CControlUI* c) {
             // The word "center" is read for the vertical direction here, so the horizontal
             // centring flag must stay off.
             const UINT style = as<CLabelUI>(c)->GetTextStyle();
             return (style & DT_VCENTER) && !(style & DT_CENTER);
         }},
        {"button: a label's attribute", [] { return new CButtonUI; }, "Font", "3",
         [](CControlUI* c) { return as<CButtonUI>(c)->GetFont() == 3; }},
        {"option group", [] { return new COptionUI; }, "Group", "g", [](CControlUI* c) { return as<COptionUI>(c)->GetGroup() == "g"; }},
        {"option selected, quietly", [] { return new COptionUI; }, "Selected", "true",
         [](CControlUI* c) { return as<COptionUI>(c)->IsSelected(); }},
        {"check box: an option's attribute", [] { return new CCheckBoxUI; }, "SELECTED", "true",
         [](CControlUI* c) { return as<CCheckBoxUI>(c)->GetCheck(); }},
        {"edit password", [] { return new CEditUI; }, "Password", "true",
         [](CControlUI* c) { return as<CEditUI>(c)->IsPasswordMode(); }},
        {"edit maxchar", [] { return new CEditUI; }, "MaxChar", "5", [](CControlUI* c) { return as<CEditUI>(c)->GetMaxChar() == 5; }},
        {"edit autofitfont", [] { return new CEditUI; }, "AutoFitFont", "true",
         [](CControlUI* c) { return as<CEditUI>(c)->IsAutoFitFont(); }},
        {"edit: a label's attribute", [] { return new CEditUI; }, "TextColor", "#FF00FF00",
         [](CControlUI* c) { return as<CEditUI>(c)->GetTextColor() == 0xFF00FF00u; }},
        {"rich edit readonly", [] { return new CRichEditUI; }, "ReadOnly", "true",
         [](CControlUI* c) { return as<CRichEditUI>(c)->IsReadOnly(); }},
        {"combo item selected", [] { return new CListLabelElementUI; }, "Selected", "true",
         [](CControlUI* c) { return as<CListLabelElementUI>(c)->IsSelected(); }},
        {"container inset", [] { return new CContainerUI; }, "Inset", "1, 2, 3, 4",
         [](CControlUI* c) { return as<CContainerUI>(c)->GetInset() == QMargins(1, 2, 3, 4); }},
        {"layout childpadding", [] { return new CHorizontalLayoutUI; }, "ChildPadding", "7",
         [](CControlUI* c) { return as<CContainerUI>(c)->GetChildPadding() == 7; }},
        {"tab layout selectedid before its pages", [] { return new CTabLayoutUI; }, "SelectedId", "1", [](CControlUI* c) {
             // The attribute was set while the layout had no pages, so index 1 could not be
             // selected yet. The layout has to remember it and apply it as the pages arrive; with
             // two pages added, the second one must be current.
             auto* tabs = as<CTabLayoutUI>(c);
             tabs->Add(new CControlUI);
             tabs->Add(new CControlUI);
             return tabs->GetCurSel() == 1;
         }},
        {"list row selected", [] { return new CListContainerElementUI; }, "Selected", "true",
         [](CControlUI* c) { return as<CListContainerElementUI>(c)->IsSelected(); }},
        {"list itemshowhtml", [] { return new CListUI; }, "ItemShowHtml", "true",
         [](CControlUI* c) { return as<CListUI>(c)->IsItemShowHtml(); }},
        {"list item colour", [] { return new CListUI; }, "ItemLineColor", "#FF0A0B0C",
         [](CControlUI* c) { return as<CListUI>(c)->GetItemLineColor() == 0xFF0A0B0Cu; }},
        {"list header", [] { return new CListUI; }, "Header", "hidden",
         [](CControlUI* c) { return !as<CListUI>(c)->GetHeader()->IsVisible(); }},
        {"list: a container's attribute", [] { return new CListUI; }, "Inset", "6,0,0,0",
         [](CControlUI* c) { return as<CListUI>(c)->GetInset() == QMargins(6, 0, 0, 0); }},
        {"web browser homepage", [] { return new CWebBrowserUI; }, "HomePage", "http://127.0.0.1:1/",
         [](CControlUI* c) { return as<CWebBrowserUI>(c)->GetHomePage() == "http://127.0.0.1:1/"; }},
        {"web browser: a control's attribute", [] { return new CWebBrowserUI; }, "ToolTip", "网页",
         [](CControlUI* c) { return c->GetToolTip() == QStringLiteral("网页"); }},
    };
    for (const Case& tc : cases) {
        std::unique_ptr<CControlUI> control(tc.make());
        // Names are plain ASCII, but values are decoded as UTF-8 because the tooltip row holds
        // Chinese text.
        control->SetAttribute(QString::fromLatin1(tc.name), QString::fromUtf8(tc.value));
        // EXPECT keeps the loop going after a failed row, and the row's what text says which one
        // it was.
        EXPECT_TRUE(tc.took(control.get())) << tc.what;
    }
}

// "Attribute order: kind defaults, then styles, then the control's own
// attributes — later wins", for an attribute each kind reads itself: a
// control without a value takes its kind's default, a style beats the
// default, and the control's own value beats both. In a skin the builder
// applies them in that order; a control made in code gets its own values
// first and the defaults and styles only when it joins the window, where
// they must leave the values it was given alone.
TEST(ToolkitAttributes, TheControlsOwnValueWinsOverItsKindsDefaultAndItsStyles)
{
    // The three values stand for the three sources, so reading the attribute back shows which
    // source won. Neighbouring sources must differ: a style value equal to the own value would
    // hide a style that wrongly overrides it.
    struct Case {
        const char* kind;      // skin element, also the <Default> name
        const char* attribute; // an attribute the kind reads itself
        const char* byDefault, *byStyle, *own;
        // Called once for each of the four variants made in code, so it must build a new control
        // each time.
        std::function<CControlUI*()> make; // with what a control of the kind needs inside it
        // Returns the value as text in exactly the spelling used in the table, since the
        // comparison is between strings.
        std::function<QString(CControlUI*)> read;
    };
    // Pads to eight hex digits and puts them in upper case to match the table: 0xFF000001 becomes
    // "#FF000001".
    auto colour = [](ARGB argb) { return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper(); };
    // Three pages make the indexes 0, 1 and 2 used by the TabLayout row valid; with fewer, the own
    // value 2 would have no page to select.
    auto tabs = [] {
        auto* layout = new CTabLayoutUI;
        for (int i = 0; i < 3; ++i) layout->Add(new CControlUI);
        return layout;
    };
    // RichEdit's attribute has just two values, so its own value repeats the default. The row
    // still tells them apart where it matters: the style says false, and the own value has to
    // bring back true.
    const std::vector<Case> cases = {
        {"Control", "width", "11", "12", "13", [] { return new CControlUI; },
         [](CControlUI* c) { return QString::number(c->GetFixedWidth()); }},
        {"Label", "font", "1", "2", "3", [] { return new CLabelUI; },
         [](CControlUI* c) { return QString::number(as<CLabelUI>(c)->GetFont()); }},
        {"Button", "textcolor", "#FF000001", "#FF000002", "#FF000003", [] { return new CButtonUI; },
         [colour](CControlUI* c) { return colour(as<CButtonUI>(c)->GetTextColor()); }},
        {"Option", "group", "ga", "gb", "gc", [] { return new COptionUI; },
         [](CControlUI* c) { return as<COptionUI>(c)->GetGroup(); }},
        {"Edit", "maxchar", "4", "5", "6", [] { return new CEditUI; },
         [](CControlUI* c) { return QString::number(as<CEditUI>(c)->GetMaxChar()); }},
        {"RichEdit", "readonly", "true", "false", "true", [] { return new CRichEditUI; },
         [](CControlUI* c) { return QString::fromLatin1(as<CRichEditUI>(c)->IsReadOnly() ? "true" : "false"); }},
        {"Container", "childpadding", "1", "2", "3", [] { return new CContainerUI; },
         [](CControlUI* c) { return QString::number(as<CContainerUI>(c)->GetChildPadding()); }},
        {"TabLayout", "selectedid", "0", "1", "2", tabs,
         [](CControlUI* c) { return QString::number(as<CTabLayoutUI>(c)->GetCurSel()); }},
        {"List", "itembkcolor", "#FF000001", "#FF000002", "#FF000003", [] { return new CListUI; },
         [colour](CControlUI* c) { return colour(as<CListUI>(c)->GetItemBkColor()); }},
        {"WebBrowser", "homepage", "http://127.0.0.1:1/a", "http://127.0.0.1:1/b", "http://127.0.0.1:1/c",
         [] { return new CWebBrowserUI; }, [](CControlUI* c) { return as<CWebBrowserUI>(c)->GetHomePage(); }},
    };
    // In the skin, four controls per kind: plain, styled, own value given
    // before the style, own value given after it.
    QString heads, body;
    // Builds the skin text for every row: its default and its style go into heads, its four
    // controls into body.
    for (const Case& tc : cases) {
        const QString kind = QString::fromLatin1(tc.kind), attribute = QString::fromLatin1(tc.attribute);
        // For the Label row this declares font 1 as the default for all labels, and the next line
        // a style named stLabel with font 2.
        heads += QStringLiteral("<Default name=\"%1\" %2=\"%3\"/>\n").arg(kind, attribute, tc.byDefault);
        heads += QStringLiteral("<Style name=\"st%1\" %2=\"%3\"/>\n").arg(kind, attribute, tc.byStyle);
        // The skin's counterpart of the tabs maker above: the same three pages, written as child
        // elements.
        const QString pages = kind == QLatin1String("TabLayout") ? QStringLiteral("<Control/><Control/><Control/>")
                                                                 : QString();
        // Control names are the variant followed by the kind, such as "plainLabel" or
        // "ownFirstLabel". The lookup further down puts them together the same way, so both places
        // must change together.
        body += QStringLiteral("<%1 name=\"plain%1\">%2</%1>\n").arg(kind, pages);
        body += QStringLiteral("<%1 name=\"styled%1\" style=\"st%1\">%2</%1>\n").arg(kind, pages);
        // The own value stands before the style here and after it in the next element. Both must
        // read back the own value, which shows that the order of writing in the skin does not
        // decide the winner.
        body += QStringLiteral("<%1 name=\"ownFirst%1\" %2=\"%3\" style=\"st%1\">%4</%1>\n")
                    .arg(kind, attribute, tc.own, pages);
        body += QStringLiteral("<%1 name=\"ownLast%1\" style=\"st%1\" %2=\"%3\">%4</%1>\n")
                    .arg(kind, attribute, tc.own, pages);
    }
    // The defaults and styles come before the layout that uses them. The "skinned" half is filled
    // by the builder, while "coded" starts empty and receives the controls made in code.
    TestWindow window(QStringLiteral("<Window size=\"400,300\">%1<VerticalLayout>"
                                     "<VerticalLayout name=\"skinned\">%2</VerticalLayout>"
                                     "<VerticalLayout name=\"coded\"/></VerticalLayout></Window>")
                          .arg(heads, body));
    ASSERT_NE(window.create(400, 300), noWindow);
    // Looked up once: the controls made in code for every row are added to this one container.
    auto* coded = as<CContainerUI>(findControl(window, QStringLiteral("coded")));
    ASSERT_NE(coded, nullptr);

    for (const Case& c : cases) {
        const Case* tc = &c;
        const QString kind = QString::fromLatin1(tc->kind), attribute = QString::fromLatin1(tc->attribute);
        // The style declared for this kind in the skin; controls made in code refer to it by the
        // same name.
        const QString own = QString::fromLatin1(tc->own), style = QStringLiteral("st") + kind;
        // The same four made in code, given their attributes before they join the window.
        struct Made {
            const char* what;
            // A flat list rather than a map, because the order in which the pairs are set is what
            // separates ownFirst from ownLast.
            QStringList attributes; // name, value, name, value...
            QString expected;
        };
        // The same four expectations serve the skin and the code: the default for plain, the style
        // for styled, and the own value for the other two whatever the order.
        const std::vector<Made> made = {
            {"plain", {}, QString::fromLatin1(tc->byDefault)},
            {"styled", {"style", style}, QString::fromLatin1(tc->byStyle)},
            {"ownFirst", {attribute, own, "style", style}, own},
            {"ownLast", {"style", style, attribute, own}, own},
        };
        for (const Made& m : made) {
            CControlUI* skinned = findControl(window, QString::fromLatin1(m.what) + kind);
            // A control that is not found reads as "(missing)", which fails the comparison with a
            // clear message instead of reading through a null pointer. Standard strings are
            // compared so that GoogleTest prints them readably.
            EXPECT_EQ((skinned ? tc->read(skinned) : QStringLiteral("(missing)")).toStdString(), m.expected.toStdString())
                << "skin: " << m.what << " " << tc->kind << " " << tc->attribute;
            CControlUI* control = tc->make();
            // Takes two entries at a time: four entries run at i = 0 and i = 2, and the empty list
            // of the plain variant sets nothing.
            for (int i = 0; i + 1 < m.attributes.size(); i += 2) control->SetAttribute(m.attributes[i], m.attributes[i + 1]);
            // This is where the control joins the window and meets the default and the style. It
            // has to come after the attributes above, or the test would no longer cover values
            // given beforehand.
            ASSERT_TRUE(coded->Add(control));
            EXPECT_EQ(tc->read(control).toStdString(), m.expected.toStdString()) << "code: " << m.what << " " << tc->kind << " " << tc->attribute;
        }
    }
    // Close and wait here, so that the window has finished closing before it goes out of scope.
    window.Close();
    waitForClosed(window);
}

// The attributes of the look that no skin of the client uses, and names a
// kind accepts without effect (DirectUI skins carry them): they change
// nothing of what the control shows.
TEST(ToolkitAttributes, CursorKeyboardAndAcceptedNamesInAWindow)
{
    // The first six controls form pairs, one with the attribute and one without, so an effect can
    // be told from the kind's usual behaviour. The controls after them carry text, colours and a
    // selected entry so that a change in their look would show up in a picture.
    TestWindow window(QStringLiteral(R"(<Window size="400,400">
  <VerticalLayout>
    <Label name="hand" text="手" cursor="hand" height="30"/>
    <Label name="arrow" text="箭" height="30"/>
    <Button name="arrowbutton" text="箭" cursor="arrow" height="30"/>
    <Button name="handbutton" text="手" height="30"/>
    <Button name="nokeys" text="键" keyboard="false" height="30"/>
    <Button name="keys" text="键" height="30"/>
    <HorizontalLayout name="box" height="30" bkcolor="#FF336699" inset="4,4,4,4">
      <Label name="boxtext" text="8888" textcolor="#FFFFFFFF"/>
    </HorizontalLayout>
    <Label name="words" text="文字 8888" height="30" textcolor="#FF000000"/>
    <Combo name="picker" height="30"><ListLabelElement text="8" selected="true"/></Combo>
    <RichEdit name="notes" height="40" text="8888"/>
    <List name="rows" height="40" header="hidden">
      <ListContainerElement height="30"><Label text="8888"/></ListContainerElement>
    </List>
  </VerticalLayout>
</Window>)"));
    ASSERT_NE(window.create(400, 400), noWindow);
    // Gives nullptr for an unknown name as well as for a control without a widget, so the ASSERT
    // below catches both before any widget is used.
    auto widget = [&](const char* name) {
        CControlUI* control = findControl(window, QString::fromLatin1(name));
        return control ? control->GetWidget() : nullptr;
    };
    ASSERT_TRUE(widget("hand") && widget("arrow") && widget("arrowbutton") && widget("handbutton") &&
                widget("nokeys") && widget("keys"));
    // A label takes the hand with "cursor"; a button has it unless "cursor" says otherwise.
    EXPECT_EQ(widget("hand")->cursor().shape(), Qt::PointingHandCursor);
    // The label without the attribute is the counter-check: it shows that the hand above comes
    // from "cursor" and is not what labels have anyway.
    EXPECT_NE(widget("arrow")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_NE(widget("arrowbutton")->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(widget("handbutton")->cursor().shape(), Qt::PointingHandCursor);
    // With keyboard="false" the button must not take the focus at all, neither by Tab nor by a
    // click.
    EXPECT_EQ(widget("nokeys")->focusPolicy(), Qt::NoFocus);
    EXPECT_NE(widget("keys")->focusPolicy(), Qt::NoFocus);

    // One attribute to set on a control of the window above, found by its name.
    struct Accepted {
        const char* control;
        const char* name;
        const char* value;
    };
    // The values are picked to be visible if they did act: red entry text, a left padding of 40 or
    // 50 pixels, right alignment.
    const std::vector<Accepted> accepted = {
        {"box", "mouse", "false"},         {"box", "mousechild", "false"},
        {"box", "vscrollbar", "true"},     {"box", "hscrollbar", "true"},
        {"words", "nonsense", "1"},        {"words", "mouse", "false"},
        {"picker", "dropboxsize", "0,300"}, {"picker", "itemfont", "3"},
        {"picker", "itemtextcolor", "#FFFF0000"}, {"picker", "textpadding", "40,0,0,0"},
        {"notes", "rich", "true"},         {"notes", "multiline", "false"},
        {"notes", "autovscroll", "true"},  {"rows", "itemfont", "3"},
        {"rows", "itemalign", "right"},    {"rows", "itemtextpadding", "50,0,0,0"},
    };
    for (const Accepted& tc : accepted) {
        CControlUI* control = findControl(window, QString::fromLatin1(tc.control));
        ASSERT_NE(control, nullptr) << tc.control;
        // Settles any pending layout first, so that a late move is not blamed on the attribute
        // under test.
        window.GetPaintManagerRef().UpdateLayout();
        const QRect before = control->GetPos();
        // The picture is taken anew for each row. Attributes stay set from row to row, so a
        // control's later rows compare with its look after the earlier ones.
        const QImage look = control->GetWidget()->grab().toImage();
        control->SetAttribute(QString::fromLatin1(tc.name), QString::fromLatin1(tc.value));
        // Lets queued repaints and changes happen before the comparison; without it a delayed
        // effect could go unnoticed.
        processEvents();
        window.GetPaintManagerRef().UpdateLayout();
        EXPECT_EQ(control->GetPos(), before) << tc.control << " " << tc.name;
        // Compares whole images, so a difference in a single pixel is enough to fail.
        EXPECT_EQ(control->GetWidget()->grab().toImage(), look) << tc.control << " " << tc.name;
    }
    window.Close();
    waitForClosed(window);
}
