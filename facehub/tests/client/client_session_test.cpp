// A small photo-manager client of the face API, written against the public
// headers alone: its own file thumbnailer, the recogniser fed with photo
// files, a tree view over the group model of all groups, a second view over
// the selected group's faces, edits through setData, and every model under a
// Fatal QAbstractItemModelTester. Over a whole session (photos added, named,
// merged, a face taken away, hidden, cleared, more photos added) the open
// models must show what models built afresh show after every step.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <map>
#include <memory>

#include <facehub/facegroupmodel.h>
#include <facehub/faceregionmodel.h>
#include <facehub/kwfacedatabase.h>
#include <facehub/kwfacegroup.h>
#include <facehub/kwfaceregion.h>
#include <facehub/kwfacerecognizer.h>
#include <facehub/kwfacethumbnailer.h>

#include "client_support.h"

namespace {

using namespace facehubsamples;

// Thumbnails of photo files: the source decoded and smoothly scaled to fit
// the size asked for, and face thumbnails cut from the same image and written
// into a folder of the client's own under unique names. Called on the
// recogniser's worker and on the client's thread.
class FileThumbnailer : public KwFaceThumbnailer
{
public:
    explicit FileThumbnailer(const QString& folder) : folder(folder) {}

    void createThumbnail(const QString& sourceId, KwFaceThumbnailer::ThumbnailSizeHint hint,
                         const QSize& size) override
    {
        emit thumbnailCreated(fitted(sourceId, size), sourceId, hint);
    }
    void createFaceThumbnail(const QString& sourceId, const QSize& sourceSize, const QRect& faceRect) override
    {
        QImage image = fitted(sourceId, sourceSize);
        if (image.size() != sourceSize)
            image = image.scaled(sourceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QString path;
        if (!image.isNull()) {
            QMutexLocker locker(&mutex);
            path = QDir(folder).filePath(QStringLiteral("face-%1.png").arg(++made));
            if (!image.copy(faceRect).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(path))
                path.clear();
        }
        emit faceThumbnailCreated(path, sourceId, sourceSize, faceRect);
    }
    void removeFaceThumbnails(const QStringList& paths) override
    {
        QMutexLocker locker(&mutex);
        for (const QString& path : paths)
            if (QFileInfo(path).absolutePath() == QDir(folder).absolutePath())
                QFile::remove(path);
    }

private:
    static QImage fitted(const QString& file, const QSize& size)
    {
        QImageReader reader(file);
        QImage image = reader.read();
        if (!image.isNull() && (image.width() > size.width() || image.height() > size.height()))
            image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }

    QString folder;
    QMutex mutex;
    int made = 0;
};

bool underCi() { return !qEnvironmentVariableIsEmpty("CI"); }

// A sample photo without its colour profile (the photos are written again).
QImage loaded(const QString& path)
{
    QImage image = QImage(path).convertToFormat(QImage::Format_RGB888);
    image.setColorSpace(QColorSpace());
    return image;
}

// A face as a region model row names it: source and rectangle.
QString faceOfRow(const QString& row)
{
    const QStringList cells = row.split(QLatin1Char('|'));
    return cells.value(0) + QLatin1Char('@') + cells.value(2);
}

// The client: the database, its recogniser, the views and the open models.
class Client
{
public:
    Client(const QString& folder)
        : thumbnailer(QDir(folder).filePath(QStringLiteral("thumbs"))),
          db(thumbnailer, QDir(folder).filePath(QStringLiteral("faces.db"))), recognizer(db)
    {
        QDir(folder).mkpath(QStringLiteral("thumbs"));
        // The group models are the database's children; the region models
        // are ours.
        for (auto type : {KwFaceDatabase::NamedGroups, KwFaceDatabase::UnnamedGroups, KwFaceDatabase::AllGroups})
            groups[type] = tested(db.faceGroups(type));
        groupView.setModel(groups[KwFaceDatabase::AllGroups]);
        groupView.show();
        faceView.show();
    }
    ~Client()
    {
        faceView.setModel(nullptr);
        groupView.setModel(nullptr);
    }

    // Adds a photo file and waits for the recogniser's answer.
    QList<KwFaceRegion> add(const QString& file)
    {
        QSignalSpy answered(&recognizer, &KwFaceRecognizer::facesRecognized);
        recognizer.processFaces(file);
        if (!answered.wait(30000))
            return {};
        // Notifications queued behind the answer.
        while (recognizer.isProcessing())
            QTest::qWait(10);
        QCoreApplication::processEvents();
        return answered.at(0).at(2).value<QList<KwFaceRegion>>();
    }

    // The row of a face id in the view's group model, -1 when none.
    int rowOf(const QString& faceId)
    {
        QAbstractItemModel* model = groupView.model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == faceId)
                return row;
        return -1;
    }
    // Renames (or merges) a group by editing its row in the view's model.
    bool rename(const QString& faceId, const QString& newId)
    {
        const int row = rowOf(faceId);
        return row >= 0 && groupView.model()->setData(groupView.model()->index(row, 0), newId);
    }
    // Selects a group in the group view and shows its faces in the face view.
    void select(const QString& faceId)
    {
        const int row = rowOf(faceId);
        if (row >= 0)
            groupView.setCurrentIndex(groupView.model()->index(row, 0));
        faceView.setModel(&faces(faceId));
    }
    FaceRegionModel& faces(const QString& faceId)
    {
        std::unique_ptr<FaceRegionModel>& model = regions[faceId];
        if (!model)
            model.reset(tested(KwFaceGroup(db, faceId).faces()));
        return *model;
    }
    QStringList listed() { return listedFaceIds(db); }

    // The open models against fresh ones. A named person's open model may
    // show, besides the person's faces, new faces whose first named candidate
    // the person is ("UnConfirmed", their face still in a group without a
    // name); nothing else. Every thumbnail shown exists. Afterwards a region
    // model is opened for every group listed.
    void expectAgree(const char* step)
    {
        QCoreApplication::processEvents();
        for (auto& entry : groups) {
            std::unique_ptr<FaceGroupModel> fresh(tested(db.faceGroups(entry.first)));
            QCOMPARE_STEP(rowsOf(*entry.second), rowsOf(*fresh), step);
            for (int row = 0; row < entry.second->rowCount(); ++row)
                expectFile(entry.second->index(row, 2).data().toString(), step);
        }
        const QStringList ids = listed();
        std::map<QString, QString> groupOfFace;
        std::map<QString, QStringList> freshRows;
        for (const QString& id : ids) {
            std::unique_ptr<FaceRegionModel> fresh(tested(KwFaceGroup(db, id).faces()));
            freshRows[id] = rowsOf(*fresh);
            for (const QString& row : freshRows[id])
                groupOfFace[faceOfRow(row)] = id;
        }
        for (auto& entry : regions) {
            const QStringList expected = freshRows[entry.first];
            QStringList shown = rowsOf(*entry.second);
            for (const QString& row : shown)
                expectFile(row.split(QLatin1Char('|')).value(1), step);
            QStringList extra;
            for (const QString& row : shown)
                if (!expected.contains(row))
                    extra << row;
            for (const QString& row : expected)
                if (!shown.contains(row))
                    fail(step, entry.first + QStringLiteral(" lacks ") + row);
            const bool named = ids.contains(entry.first) && !entry.first.startsWith(QStringLiteral("Untitled:"));
            for (const QString& row : extra) {
                const QString owner = groupOfFace[faceOfRow(row)];
                const bool candidate = named && row.endsWith(QStringLiteral("|UnConfirmed")) &&
                                       owner.startsWith(QStringLiteral("Untitled:"));
                if (!candidate)
                    fail(step, entry.first + QStringLiteral(" shows ") + row + QStringLiteral(" (face of '") + owner +
                                   QStringLiteral("')"));
            }
        }
        for (const QString& id : ids)
            faces(id);
    }
    // The listed group with a face in that photo (left of `before`, when
    // given); empty when none.
    QString groupWithFaceIn(const QString& file, int before = 1 << 30)
    {
        for (const QString& id : listed()) {
            const KwFaceRegion face = KwFaceGroup(db, id).faceRegion(file);
            if (face.sourceImageSize().isValid() && face.faceRect().left() < before)
                return id;
        }
        return QString();
    }
    int extraRows(const QString& faceId)
    {
        std::unique_ptr<FaceRegionModel> fresh(tested(KwFaceGroup(db, faceId).faces()));
        return faces(faceId).rowCount() - fresh->rowCount();
    }
    int countOf(const QString& faceId)
    {
        const int row = rowOf(faceId);
        return row < 0 ? -1 : groupView.model()->index(row, 1).data().toInt();
    }

    QStringList failures;

    FileThumbnailer thumbnailer;
    KwFaceDatabase db;
    KwFaceRecognizer recognizer;
    std::map<KwFaceDatabase::FaceGroupType, FaceGroupModel*> groups;
    std::map<QString, std::unique_ptr<FaceRegionModel>> regions;
    QTreeView groupView;
    QTreeView faceView;

private:
    void fail(const char* step, const QString& what) { failures << QString::fromLatin1(step) + ": " + what; }
    void expectFile(const QString& path, const char* step)
    {
        if (!path.isEmpty() && !QFileInfo::exists(path))
            fail(step, QStringLiteral("no file ") + path);
    }
    void QCOMPARE_STEP(const QStringList& shown, const QStringList& fresh, const char* step)
    {
        if (shown != fresh)
            fail(step, QStringLiteral("group model shows\n  %1\nfresh one\n  %2")
                           .arg(shown.join(QStringLiteral("\n  ")), fresh.join(QStringLiteral("\n  "))));
    }
};

} // namespace

class ClientSession : public QObject
{
    Q_OBJECT
private slots:
    void wholeSession();
};

#define AGREE(step)                                                                                                \
    do {                                                                                                           \
        client.expectAgree(step);                                                                                  \
        QVERIFY2(client.failures.isEmpty(), qPrintable(client.failures.join(QLatin1Char('\n'))));                  \
    } while (0)

void ClientSession::wholeSession()
{
    const QString skimage = qEnvironmentVariable("FACELIB_SKIMAGE_DATA");
    const QString video = qEnvironmentVariable("FACELIB_VIDEO_DATA");
    const QImage astronaut = loaded(skimage + QStringLiteral("/astronaut.png"));
    const QList<QImage> people{loaded(video + QStringLiteral("/franck/04320.png")),
                               loaded(video + QStringLiteral("/cap12_edit/01204.png")),
                               loaded(video + QStringLiteral("/cap13_edit2/00688.png"))};
    const bool present = !skimage.isEmpty() && !video.isEmpty() && !astronaut.isNull() && !people[0].isNull() &&
                         !people[1].isNull() && !people[2].isNull();
    if (!present) {
        const char* why = "FACELIB_SKIMAGE_DATA and FACELIB_VIDEO_DATA must hold the sample photos";
        if (underCi())
            QFAIL(why);
        QSKIP(why);
    }

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto photo = [&](const char* name, const QImage& image) {
        const QString path = folder.filePath(QLatin1String(name));
        image.save(path);
        return path;
    };
    const QString one = photo("one.png", astronaut);
    const QString two = photo("two.png", brighter(astronaut, 8));
    const QString three = photo("three.png", sideBySide(people));
    const QString four = photo("four.png", people[0].scaled(people[0].size() * 2, Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation));
    const QString five = photo("five.png", brighter(astronaut, 16));
    // The three people again, blurred: one face too blurred for its eyes.
    const QString six = photo("six.png", blurred(sideBySide(people)));

    Client client(folder.path());
    QVERIFY2(client.db.isValid(), qPrintable(client.db.errorString()));
    AGREE("empty database");

    // Photos added.
    const QList<KwFaceRegion> first = client.add(one);
    QCOMPARE(first.size(), 1);
    AGREE("one photo added");
    const QList<KwFaceRegion> second = client.add(two);
    QCOMPARE(second.size(), 1);
    AGREE("another photo of her added");
    QCOMPARE(client.add(three).size(), 3);
    AGREE("a photo of three people added");
    QCOMPARE(client.listed().size(), 5);

    // Named through the view's model, and shown in the face view.
    const QString oneId = client.groupWithFaceIn(one);
    QVERIFY(!oneId.isEmpty());
    QVERIFY(client.rename(oneId, QStringLiteral("Eileen")));
    client.select(QStringLiteral("Eileen"));
    AGREE("named Eileen");
    QCOMPARE(client.faceView.model()->rowCount(), 1 + client.extraRows(QStringLiteral("Eileen")));

    // The other photo's group merged into her.
    const QString twoId = client.groupWithFaceIn(two);
    QVERIFY(twoId.startsWith(QStringLiteral("Untitled:")));
    QVERIFY(client.rename(twoId, QStringLiteral("Eileen")));
    AGREE("her second photo merged into her");
    QCOMPARE(client.countOf(QStringLiteral("Eileen")), 2);
    QCOMPARE(client.extraRows(QStringLiteral("Eileen")), 0);

    // A second person of two faces, then one face taken away: the other
    // keeps the name.
    // (The leftmost person of the three.)
    const QString franckId = client.groupWithFaceIn(three, 426);
    QVERIFY(!franckId.isEmpty());
    QVERIFY(client.rename(franckId, QStringLiteral("Bo")));
    AGREE("named Bo");
    QCOMPARE(client.add(four).size(), 1);
    AGREE("another photo of Bo added");
    const QString fourId = client.groupWithFaceIn(four);
    QVERIFY(fourId.startsWith(QStringLiteral("Untitled:")));
    QVERIFY(client.rename(fourId, QStringLiteral("Bo")));
    client.select(QStringLiteral("Bo"));
    AGREE("merged into Bo");
    QCOMPARE(client.countOf(QStringLiteral("Bo")), 2);
    client.db.faceGroup(QStringLiteral("Bo")).faceRegion(four).setFaceId(QString());
    AGREE("one face taken away from Bo");
    QCOMPARE(client.countOf(QStringLiteral("Bo")), 1);
    QCOMPARE(client.faceView.model()->rowCount(), 1 + client.extraRows(QStringLiteral("Bo")));

    // Hidden: still listed.
    client.db.faceGroup(QStringLiteral("Eileen")).faceRegion(two).hide();
    AGREE("a face of Eileen hidden");
    QCOMPARE(client.countOf(QStringLiteral("Eileen")), 2);

    // More photos while everything is open: another of her (her candidate),
    // the blurred three people.
    QCOMPARE(client.add(five).size(), 1);
    AGREE("a third photo of her added");
    QCOMPARE(client.add(six).size(), 3);
    AGREE("the blurred photo of three people added");

    // Cleared: her candidate's photo, a face of Bo's, her first photo, then
    // the group of the four-photo.
    client.db.clearSourceReferences(five);
    AGREE("the candidate's photo cleared");
    QCOMPARE(client.extraRows(QStringLiteral("Eileen")), 0);
    client.db.clearFaceReference(three, QStringLiteral("Bo"));
    AGREE("Bo's face cleared");
    QCOMPARE(client.rowOf(QStringLiteral("Bo")), -1);
    client.db.clearSourceReferences(one);
    AGREE("her first photo cleared");
    QCOMPARE(client.countOf(QStringLiteral("Eileen")), 1);
    client.db.clearFaceReferences(client.groupWithFaceIn(four));
    AGREE("the group of the photo taken away cleared");

    // And more photos after the clearing.
    QCOMPARE(client.add(one).size(), 1);
    AGREE("her first photo added again");
}

QTEST_MAIN(ClientSession)
#include "client_session_test.moc"
