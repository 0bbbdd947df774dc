// The region item model under QAbstractItemModelTester: its rows from a
// group's faces, then added, removed by the rectangles the notification
// carries, updated, a batch holding one face twice, and removals that arrive
// queued from another thread.
#include <gtest/gtest.h>

#include <memory>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include "facehub_fixture.h"
#include "faceregiondata_p.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacegroup.h"

namespace {

const QString kA = QStringLiteral("/p/a.jpg"), kB = QStringLiteral("/p/b.jpg"), kC = QStringLiteral("/p/c.jpg"),
              kE = QStringLiteral("/p/e.jpg");
const QRect kRect(10, 20, 100, 200);

class RegionModelTest : public facehubtest::FaceHubTest
{
protected:
    void SetUp() override
    {
        FaceHubTest::SetUp();
        name(102, QStringLiteral("Ann"));
        name(103, QStringLiteral("Bob"));
        face({1, kA, kRect, 102});
        face({2, kB, kRect, 102, QString(), QSize(640, 480), false, 1, 1});  // confirmed by the user
        face({3, kE, kRect, 102});
        face({4, kC, kRect, 103});
        face({5, QStringLiteral("/p/d.jpg"), kRect, -101});
        ann = model(QStringLiteral("Ann"));
        ASSERT_EQ(ann->rowCount(), 3);
    }

    // The group's model, checked by Qt's model tester for as long as it lives.
    std::unique_ptr<FaceRegionModel> model(const QString& faceId)
    {
        std::unique_ptr<FaceRegionModel> m(KwFaceGroup(*db, faceId).faces());
        testers.emplace_back(
            new QAbstractItemModelTester(m.get(), QAbstractItemModelTester::FailureReportingMode::Fatal));
        return m;
    }

    KwFaceRegion region(const QString& source, const QRect& rect, const QStringList& ids, bool confirmed = false,
                        const QString& thumbnail = QStringLiteral("t.jpg"), const QSize& size = QSize(640, 480))
    {
        KwFaceRegion r(*db, source, size, rect, thumbnail);
        FaceRegionData* data = KwFaceRegionAccess::data(r);
        data->faceIds = ids;
        data->confirmed = confirmed;
        return r;
    }

    // The sources of the rows, in row order.
    static QStringList sources(const FaceRegionModel& m)
    {
        QStringList out;
        for (int row = 0; row < m.rowCount(); ++row)
            out << m.data(m.index(row, 0)).toString();
        return out;
    }
    static int rowOf(const FaceRegionModel& m, const QString& source) { return sources(m).indexOf(source); }

    void TearDown() override
    {
        testers.clear();
        ann.reset();
        FaceHubTest::TearDown();
    }

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    std::unique_ptr<FaceRegionModel> ann;
};

TEST_F(RegionModelTest, CellsAndHeaders)
{
    const FaceRegionModel& m = *ann;
    EXPECT_EQ(m.columnCount(), 5);
    EXPECT_EQ(m.rowCount(m.index(0, 0)), 0);  // a flat list
    EXPECT_FALSE(m.hasChildren(m.index(0, 0)));
    EXPECT_FALSE(m.parent(m.index(0, 0)).isValid());
    EXPECT_FALSE(m.index(3, 0).isValid());
    EXPECT_FALSE(m.index(0, 5).isValid());

    const int b = rowOf(m, kB);
    ASSERT_GE(b, 0);
    EXPECT_EQ(m.data(m.index(b, 1)), QVariant(QStringLiteral("thumb2.jpg")));
    EXPECT_EQ(m.data(m.index(b, 2)), QVariant(kRect));
    EXPECT_EQ(m.data(m.index(b, 3)), QVariant(QSize(640, 480)));
    EXPECT_EQ(m.data(m.index(b, 4)), QVariant(QStringLiteral("Confirmed")));
    EXPECT_EQ(m.data(m.index(rowOf(m, kA), 4)), QVariant(QStringLiteral("UnConfirmed")));
    EXPECT_FALSE(m.data(m.index(b, 0), Qt::EditRole).isValid());

    const char* headers[] = {"SourceId", "FaceThumbnailPath", "FaceRect", "SourceSize", "ConfirmFlag"};
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(m.headerData(s, Qt::Horizontal), QVariant(QString::fromLatin1(headers[s])));
    EXPECT_FALSE(m.headerData(5, Qt::Horizontal).isValid());
    EXPECT_EQ(m.headerData(4, Qt::Vertical), QVariant(5));
    EXPECT_FALSE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(RegionModelTest, AddedRegionsAreCheckedAndEachFaceAddedOnce)
{
    QSignalSpy inserted(ann.get(), &QAbstractItemModel::rowsInserted);
    const QRect r(30, 30, 50, 50);
    // Nothing that the model refuses changes it or signals.
    emit priv()->facesAdded({
        region(QString(), r, {QStringLiteral("Ann")}),
        region(QStringLiteral("/p/x.jpg"), r, {QStringLiteral("Ann")}, false, QString()),
        region(QStringLiteral("/p/x.jpg"), QRect(QPoint(50, 30), QPoint(40, 60)), {QStringLiteral("Ann")}),
        region(QStringLiteral("/p/x.jpg"), r, {QStringLiteral("Ann")}, false, QStringLiteral("t.jpg"), QSize(0, 480)),
        region(QStringLiteral("/p/x.jpg"), r, {QStringLiteral("Ann")}, false, QStringLiteral("t.jpg"), QSize(640, -1)),
        region(QStringLiteral("/p/x.jpg"), r, {QStringLiteral("Bob")}),
        region(QStringLiteral("/p/x.jpg"), r, {}),
        region(kA, kRect, {QStringLiteral("Ann")}),  // already shown
    });
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(ann->rowCount(), 3);

    // One batch with a face twice, a shown face, a named candidate and a
    // one-pixel face: one insertion of exactly the new rows.
    emit priv()->facesAdded({
        region(QStringLiteral("/p/x.jpg"), r, {QStringLiteral("Ann")}, true),
        region(QStringLiteral("/p/x.jpg"), r, {QStringLiteral("Ann")}, false, QStringLiteral("other.jpg")),
        region(kA, kRect, {QStringLiteral("Ann")}),
        region(QStringLiteral("/p/y.jpg"), r, {QStringLiteral("Untitled:-104"), QStringLiteral("Ann")}),
        region(QStringLiteral("/p/z.jpg"), QRect(5, 5, 1, 1), {QStringLiteral("Ann")}),
    });
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(inserted[0][2].toInt(), 5);
    EXPECT_EQ(ann->rowCount(), 6);
    EXPECT_EQ(sources(*ann).mid(3), (QStringList{QStringLiteral("/p/x.jpg"), QStringLiteral("/p/y.jpg"),
                                                 QStringLiteral("/p/z.jpg")}));
    EXPECT_EQ(ann->data(ann->index(3, 1)), QVariant(QStringLiteral("t.jpg")));
    EXPECT_EQ(ann->data(ann->index(3, 4)), QVariant(QStringLiteral("Confirmed")));
    EXPECT_EQ(ann->data(ann->index(4, 4)), QVariant(QStringLiteral("UnConfirmed")));
}

TEST_F(RegionModelTest, RemovedByTheRectanglesTheNotificationCarries)
{
    QSignalSpy removed(ann.get(), &QAbstractItemModel::rowsRemoved);
    // The store's list names face e: the model must not read it.
    store()->setRectOfInterest({kRect});
    emit priv()->faceRemoved(QStringLiteral("Bob"), kA, {kRect});
    emit priv()->faceRemoved(QStringLiteral("Ann"), kA, {QRect(11, 20, 100, 200)});
    emit priv()->faceRemoved(QStringLiteral("Ann"), kE, {});
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(ann->rowCount(), 3);

    emit priv()->faceRemoved(QStringLiteral("Ann"), kA, {QRect(1, 1, 5, 5), kRect});
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(sources(*ann), (QStringList{kB, kE}));
    EXPECT_EQ(store()->getRectOfInterest(), QList<QRect>{kRect});
}

TEST_F(RegionModelTest, UpdatedRegionsMoveBetweenModelsAndRefreshTheirConfirmText)
{
    std::unique_ptr<FaceRegionModel> bob = model(QStringLiteral("Bob"));
    std::unique_ptr<FaceRegionModel> unnamed = model(QStringLiteral("Untitled:-101"));
    ASSERT_EQ(bob->rowCount(), 1);
    ASSERT_EQ(unnamed->rowCount(), 1);
    const QList<QRect> interest{QRect(1, 2, 3, 4)};
    store()->setRectOfInterest(interest);

    // Face a goes from Ann to Bob, confirmed: Ann loses it, Bob appends it.
    emit priv()->faceUpdated({region(kA, kRect, {QStringLiteral("Bob")}, true)}, QStringLiteral("Ann"));
    EXPECT_EQ(sources(*ann), (QStringList{kB, kE}));
    EXPECT_EQ(sources(*bob), (QStringList{kC, kA}));
    EXPECT_EQ(bob->data(bob->index(1, 4)), QVariant(QStringLiteral("Confirmed")));
    EXPECT_EQ(unnamed->rowCount(), 1);

    // Bob already shows face c: it keeps its row, with the new confirm text.
    QSignalSpy changed(bob.get(), &QAbstractItemModel::dataChanged);
    emit priv()->faceUpdated({region(kC, kRect, {QStringLiteral("Bob")}, true)}, QStringLiteral("Untitled:-105"));
    EXPECT_EQ(sources(*bob), (QStringList{kC, kA}));
    EXPECT_EQ(bob->data(bob->index(0, 4)), QVariant(QStringLiteral("Confirmed")));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), bob->index(0, 3));
    EXPECT_EQ(changed[0][1].toModelIndex(), bob->index(0, 4));
    // The same state again changes nothing.
    emit priv()->faceUpdated({region(kC, kRect, {QStringLiteral("Bob")}, true)}, QStringLiteral("Untitled:-105"));
    EXPECT_EQ(changed.count(), 1);

    // Old and new id both Ann: the row moves to the end.
    emit priv()->faceUpdated({region(kB, kRect, {QStringLiteral("Ann")})}, QStringLiteral("Ann"));
    EXPECT_EQ(sources(*ann), (QStringList{kE, kB}));
    EXPECT_EQ(ann->data(ann->index(1, 4)), QVariant(QStringLiteral("UnConfirmed")));

    // An unnamed group's model loses its row and never gains one.
    emit priv()->faceUpdated({region(QStringLiteral("/p/d.jpg"), kRect, {QStringLiteral("Untitled:-101")})},
                             QStringLiteral("Untitled:-101"));
    EXPECT_EQ(unnamed->rowCount(), 0);
    emit priv()->facesAdded({region(QStringLiteral("/p/d.jpg"), kRect, {QStringLiteral("Untitled:-101")})});
    EXPECT_EQ(unnamed->rowCount(), 0);

    // A refused region is skipped by every model.
    emit priv()->faceUpdated({region(kE, kRect, {QStringLiteral("Bob")}, false, QString())}, QStringLiteral("Ann"));
    EXPECT_EQ(sources(*ann), (QStringList{kE, kB}));
    EXPECT_EQ(bob->rowCount(), 2);

    EXPECT_EQ(store()->getRectOfInterest(), interest);
}

TEST_F(RegionModelTest, RemovalsQueuedFromAnotherThreadKeepTheirRectangles)
{
    // Two removals emitted on another thread reach the model later, queued;
    // meanwhile the store's list was set to face e's rectangle.
    std::unique_ptr<QThread> worker(QThread::create([this] {
        store()->setRectOfInterest({kRect});
        emit priv()->faceRemoved(QStringLiteral("Ann"), kA, {kRect});
        emit priv()->faceRemoved(QStringLiteral("Ann"), kB, {kRect});
        store()->setRectOfInterest({QRect(1, 1, 2, 2)});
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    EXPECT_EQ(ann->rowCount(), 3);  // not delivered yet
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sources(*ann), QStringList{kE});
}

} // namespace
