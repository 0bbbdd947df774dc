// The client test's helpers on Qt and the public face API alone, shared with
// the library's own tests: models under a Fatal model tester, a model's rows
// as text, the face ids listed, and the sample photos made from the photos
// the test scripts fetch.
#ifndef FACEHUB_TESTS_CLIENT_SUPPORT_H
#define FACEHUB_TESTS_CLIENT_SUPPORT_H

#include <memory>

#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <facehub/facegroupmodel.h>
#include <facehub/kwfacedatabase.h>

namespace facehubsamples {

// The model under a Fatal QAbstractItemModelTester for its whole life (the
// tester is its child): any finding ends the program.
template <class Model>
Model* tested(Model* model)
{
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, model);
    return model;
}

// A cell as text (a rectangle as "x,y,w,h", a size as "wxh").
inline QString cellText(const QVariant& v)
{
    if (v.type() == QVariant::Rect) {
        const QRect r = v.toRect();
        return QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    }
    if (v.type() == QVariant::Size)
        return QStringLiteral("%1x%2").arg(v.toSize().width()).arg(v.toSize().height());
    return v.toString();
}

// Every cell of every row, one text per row ("|" between cells), sorted.
inline QStringList rowsOf(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << cellText(model.index(row, column).data());
        rows << cells.join(QLatin1Char('|'));
    }
    rows.sort();
    return rows;
}

// The face ids of every group, as a fresh model lists them.
inline QStringList listedFaceIds(KwFaceDatabase& db)
{
    std::unique_ptr<FaceGroupModel> all(tested(db.faceGroups(KwFaceDatabase::AllGroups)));
    QStringList ids;
    for (int row = 0; row < all->rowCount(); ++row)
        ids << all->index(row, 0).data().toString();
    return ids;
}

// The photo with every channel raised by `by`.
inline QImage brighter(const QImage& photo, int by)
{
    QImage out = photo.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width() * 3; ++x)
            line[x] = uchar(qMin(255, line[x] + by));
    }
    return out;
}

// People side by side in a 1280 x 853 photo, each 426 pixels wide.
inline QImage sideBySide(const QList<QImage>& people)
{
    QImage photo(1280, 853, QImage::Format_RGB888);
    photo.fill(QColor(120, 120, 120));
    QPainter painter(&photo);
    int x = 0;
    for (const QImage& person : people) {
        const QImage scaled = person.scaledToWidth(426, Qt::SmoothTransformation);
        painter.drawImage(x, (photo.height() - scaled.height()) / 2, scaled);
        x += 426;
    }
    return photo;
}

// The photo shrunk to a quarter and blown up again: the smallest of the
// three people's faces is then too blurred for its eyes to be found.
inline QImage blurred(const QImage& photo)
{
    return photo.scaled(photo.width() / 4, photo.height() / 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .scaled(photo.size());
}

} // namespace facehubsamples

#endif
