/*
 * Turns the text values of skin attributes into numbers, colours, rectangles and image
 * descriptions, and paints images from them. Decimal numbers pass through parseCoordinate(), which
 * clamps them; parseLtrb() reads up to four, and the margin, rectangle and image parsers build on
 * it. drawImage() combines an ImageSpec with the pixmap from loadPixmap(). Attribute lists and
 * pixmaps are kept in static tables without a lock, so calls belong on the interface thread.
 */
#include <QCoreApplication>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

#include "ui_internal.h"

namespace corvid::detail {

// Takes 64 bits so that a caller can add two int values first and have the sum clamped instead of
// overflowing.
int clampCoordinate(qint64 value)
{
    return static_cast<int>(std::clamp<qint64>(value, -kCoordinateLimit, kCoordinateLimit));
}

int clampLayout(qint64 value)
{
    return static_cast<int>(std::clamp<qint64>(value, -kLayoutLimit, kLayoutLimit));
}

QRect layoutRect(qint64 x, qint64 y, qint64 w, qint64 h)
{
    return QRect(clampLayout(x), clampLayout(y), static_cast<int>(std::clamp<qint64>(w, 0, kLayoutLimit)),
                 static_cast<int>(std::clamp<qint64>(h, 0, kLayoutLimit)));
}

int parseCoordinate(QStringView text)
{
    // Out of range ("99999999999") counts as the nearest limit, not as 0.
    const QStringView number = text.trimmed();
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok);
    if (ok) return clampCoordinate(value);
    // Not a number at all, or one too long for 64 bits.
    const bool negative = number.startsWith(u'-');
    // Just one sign is dropped, so "+-5" fails the digit test below and gives 0, as does "12px"; a
    // row of twenty nines passes it and ends at the limit.
    const QStringView digits = negative || number.startsWith(u'+') ? number.mid(1) : number;
    if (digits.isEmpty()) return 0;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return 0;
    }
    return negative ? -kCoordinateLimit : kCoordinateLimit;
}

ARGB parseColor(const QString& raw)
{
    QStringView value = QStringView(raw).trimmed();
    if (value.startsWith(QLatin1Char('#'))) value = value.mid(1);
    else if (value.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) value = value.mid(2);
    bool ok = false;
    const quint32 number = value.toUInt(&ok, 16);
    if (!ok) return 0;
    // Up to six digits carry no alpha, so the colour is made opaque: "#339999" gives 0xFF339999,
    // while "#80339999" keeps its alpha of 0x80.
    if (value.size() <= 6) return 0xFF000000u | number;
    return number;
}

Ltrb parseLtrb(const QString& value)
{
    Ltrb r;
    int* cells[4] = {&r.l, &r.t, &r.r, &r.b};
    const QStringView text(value);
    qsizetype start = 0;
    // With <= a trailing comma still yields an empty last cell, read as 0. "4,,8" sets l to 4, t
    // to 0 and r to 8, and b keeps its initial value.
    for (int i = 0; i < 4 && start <= text.size(); ++i) {
        qsizetype end = text.indexOf(QLatin1Char(','), start);
        if (end < 0) end = text.size();
        *cells[i] = parseCoordinate(text.mid(start, end - start));
        start = end + 1;
    }
    return r;
}

QRect parseLTRB(const QString& value, bool* ok)
{
    const Ltrb r = parseLtrb(value);
    // Only the number of cells is checked: "a,b,c,d" passes, with each cell read as 0.
    if (ok) *ok = value.split(QLatin1Char(',')).size() >= 4;
    // Right and bottom are exclusive in the text but inclusive in this QRect constructor, hence
    // the - 1: "0,0,10,20" is 10 wide and 20 high.
    return QRect(QPoint(r.l, r.t), QPoint(r.r - 1, r.b - 1));
}

QMargins parseMargins(const QString& value)
{
    const Ltrb r = parseLtrb(value);
    return QMargins(r.l, r.t, r.r, r.b);
}

QSize parseSize(const QString& value)
{
    const QStringList parts = value.split(QLatin1Char(','));
    const int w = parseCoordinate(parts.value(0));
    // A single number serves for both sides: "16" gives 16 x 16, but "16," has an empty second
    // part and gives 16 x 0.
    const int h = parts.size() > 1 ? parseCoordinate(parts.value(1)) : w;
    return QSize(w, h);
}

bool parseBool(const QString& value)
{
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes");
}

int parseInt(const QString& value)
{
    return parseCoordinate(value);
}

std::vector<std::pair<QString, QString>> parseAttributeList(const QString& list)
{
    // Kind defaults and styles are parsed again for every control; keep them.
    static QHash<QString, std::vector<std::pair<QString, QString>>> cache;
    if (list.isEmpty()) return {};
    auto cached = cache.constFind(list);
    if (cached != cache.constEnd()) return *cached;
    std::vector<std::pair<QString, QString>> out;
    static const QRegularExpression re(
        QStringLiteral(R"re(([A-Za-z_][A-Za-z0-9_\-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'))re"));
    auto it = re.globalMatch(list);
    while (it.hasNext()) {
        const auto m = it.next();
        out.emplace_back(m.captured(1), m.captured(2).isNull() ? m.captured(3) : m.captured(2));
    }
    // The whole table is dropped once it holds more than 4096 lists, which bounds its size at the
    // cost of parsing them again.
    if (cache.size() > 4096) cache.clear();
    cache.insert(list, out);
    return out;
}

ImageSpec parseImage(const QString& value)
{
    ImageSpec imageSpec;
    const QString v = value.trimmed();
    // Without an equals sign the whole text is the file name; otherwise only key='value' pairs in
    // single quotes count, and unknown keys are ignored.
    if (!v.contains(QLatin1Char('='))) {
        imageSpec.file = v;
        return imageSpec;
    }
    static const QRegularExpression re(QStringLiteral(R"((\w+)\s*=\s*'([^']*)')"));
    auto it = re.globalMatch(v);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString key = m.captured(1).toLower();
        const QString val = m.captured(2);
        if (key == QLatin1String("file")) imageSpec.file = val;
        else if (key == QLatin1String("source")) {
            const Ltrb r = parseLtrb(val);
            imageSpec.hasSource = true;
            imageSpec.source = QRect(QPoint(r.l, r.t), QPoint(r.r - 1, r.b - 1));
        } else if (key == QLatin1String("corner")) imageSpec.corner = parseMargins(val);
        else if (key == QLatin1String("dest")) {
            imageSpec.hasDest = true;
            imageSpec.dest = parseLtrb(val);
        }
    }
    return imageSpec;
}

QPixmap loadPixmap(const QString& path)
{
    static QHash<QString, QPixmap> cache;
    auto it = cache.find(path);
    if (it != cache.end()) return *it;
    // Skin images are PNG files. Read as PNG and nothing else: a reader left
    // to detect the format loads every image format plugin of Qt (and Qt SVG
    // with them) on the first image.
    QPixmap pixmap;
    if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        QImageReader reader(path, "png");
        reader.setAutoDetectImageFormat(false);
        pixmap = QPixmap::fromImage(reader.read());
    }
    // Reached for other file types and for a .png that did not read as PNG; here Qt may detect the
    // format itself.
    if (pixmap.isNull()) pixmap = QPixmap(path);
    // A failed load is stored too, as a null pixmap, so a missing file is tried once and one that
    // appears later is not noticed.
    cache.insert(path, pixmap);
    return pixmap;
}

void drawImage(QPainter& painter, const QRect& rc, const QString& path, const ImageSpec& imageSpec)
{
    QPixmap pixmap = loadPixmap(path);
    if (pixmap.isNull()) return;
    QRect source = imageSpec.hasSource ? imageSpec.source.intersected(pixmap.rect()) : pixmap.rect();
    QRect target = rc;
    if (imageSpec.hasDest) {
        // In 64 bits and clamped: a control far out and a large "dest" stay in range.
        const Ltrb& d = imageSpec.dest;
        // For a control at left 100, a dest from 4 to 20 covers the pixels 104 to 119, which is 16
        // wide.
        target = QRect(QPoint(clampCoordinate(qint64(rc.left()) + d.l), clampCoordinate(qint64(rc.top()) + d.t)),
                       QPoint(clampCoordinate(qint64(rc.left()) + d.r - 1), clampCoordinate(qint64(rc.top()) + d.b - 1)));
    }
    // A source outside the image or an empty destination draws nothing
    // (QPainter would take an empty source for the whole image).
    if (source.isEmpty() || target.isEmpty()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QMargins c = imageSpec.corner;
    if (c.isNull()) {
        painter.drawPixmap(target, pixmap, source);
        return;
    }
    // Nine-patch: corners unscaled, edges stretched in one direction, centre in both.
    const int sx[4] = {source.left(), source.left() + c.left(), source.right() + 1 - c.right(),
                       source.right() + 1};
    const int sy[4] = {source.top(), source.top() + c.top(), source.bottom() + 1 - c.bottom(),
                       source.bottom() + 1};
    // Each array holds four cut lines, the end of one strip being the start of the next: a target
    // 100 wide at 0 with corners of 10 gives 0, 10, 90, 100.
    const int dx[4] = {target.left(), target.left() + c.left(), target.right() + 1 - c.right(),
                       target.right() + 1};
    const int dy[4] = {target.top(), target.top() + c.top(), target.bottom() + 1 - c.bottom(),
                       target.bottom() + 1};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const QRect s(QPoint(sx[i], sy[j]), QPoint(sx[i + 1] - 1, sy[j + 1] - 1));
            const QRect d(QPoint(dx[i], dy[j]), QPoint(dx[i + 1] - 1, dy[j + 1] - 1));
            // A zero margin or a target too narrow for its corners makes a strip that ends before
            // it starts. With width 12 and corners of 10 the cuts are 0, 10, 2, 12: the middle
            // strip is skipped and the outer ones overlap.
            if (s.isValid() && d.isValid()) painter.drawPixmap(d, pixmap, s);
        }
    }
}

QColor toColor(ARGB argb)
{
    // fromRgba() keeps the alpha byte; the QColor constructor that takes the same number would
    // make the colour opaque.
    return QColor::fromRgba(argb);
}

int attributeId(const QString& name)
{
    // Every attribute name the controls of the toolkit read (see README.md).
    static const QHash<QString, int> ids = [] {
        static const char* const names[] = {
            "name", "text", "tooltip", "userdata", "visible", "enabled", "float", "pos", "width", "height",
            "minwidth", "maxwidth", "minheight", "maxheight", "padding", "bkcolor", "bkcolor1", "bkimage",
            "bordercolor", "focusbordercolor", "bordersize", "borderround", "keyboard", "cursor",
            "textcolor", "disabledtextcolor", "font", "align", "valign", "textpadding", "showhtml",
            "endellipsis", "multiline", "wordbreak", "autocalcwidth", "normalimage", "hotimage",
            "pushedimage", "disabledimage", "focusedimage", "foreimage", "hotforeimage", "hottextcolor",
            "pushedtextcolor", "focusedtextcolor", "hotbkcolor", "pushedbkcolor", "disabledbkcolor",
            "hotbordercolor", "group", "selected", "selectedimage", "selectedhotimage",
            "selectedforeimage", "selectedtextcolor", "selectedbkcolor", "inset", "childpadding",
            "vscrollbar", "hscrollbar", "mouse", "mousechild", "header", "itemshowhtml", "itembkcolor",
            "itemhotbkcolor", "itemselectedbkcolor", "itemlinecolor", "itemfont", "itemtextcolor",
            "itemalign", "itemtextpadding", "password", "maxchar", "readonly", "numberonly", "tipvalue",
            "tipvaluecolor", "wordwrap", "selectedid", "homepage", "autonavi", "dropboxsize",
            "textpadding", "rich", "multiline", "wantreturn", "wantctrlreturn", "transparent"};
        QHash<QString, int> table;
        for (const char* n : names) {
            const QString key = QString::fromLatin1(n);
            // The size before the insert is the id, so ids follow first appearance without gaps:
            // "name" is 0, "text" is 1, and the second "textpadding" adds nothing. The limit keeps
            // ids below 128.
            if (!table.contains(key) && table.size() < 128) table.insert(key, static_cast<int>(table.size()));
        }
        return table;
    }();
    // The lookup is case sensitive and the table holds lower case names, so any other spelling
    // gives -1, like an unknown name.
    return ids.value(name, -1);
}

} // namespace corvid::detail
