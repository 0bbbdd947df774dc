// The group item model: its listing of each type, how it follows the
// notifications, renaming through an edited row, and that after every edit
// the models agree with a listing made afresh from the database.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "facehub/facegroupmodel.h"
#include "facehub/kwfacegroup.h"
#include "groups_fixture.h"

namespace {

// Drives the group model over the sample groups in a real SQLite store and compares its rows as
// text. Changes reach a model in two ways: the tests write tables by SQL, which announces nothing,
// and then emit the private object's signals themselves; or they edit through KwFaceGroup, setData
// and the database's clear calls and expect open models to follow. In the first way the tables
// must be written before the signal, because the model reads counts and thumbnails from them. The
// last test does without the fixture and uses a database that cannot open.
const QRect kRect = facehubtest::kSampleRect;

// The sample groups, with a representative chosen for -110 (a name row with
// an empty name), a tombstone (face 7) and the marker row.
class GroupModelTest : public facehubtest::SampleGroupsTest
{
protected:
    void SetUp() override
    {
        // Has to come first: it opens the database and writes the sample groups that the next
        // lines add to.
        SampleGroupsTest::SetUp();
        // The name is empty text, not NULL, so -110 has a name row and must still be listed as
        // unnamed. -104 has no name row at all, which covers the other form of an unnamed group.
        name(-110, QStringLiteral(""), 5);
        // Person 0 is stored as a NULL PersonId, so this face belongs to no group and thumb7.jpg
        // appears in none of the expected rows.
        featureless({7, QStringLiteral("/p/g.jpg"), kRect, 0});
        exec(QStringLiteral("UPDATE Table4 SET pID = -1, PersonId = NULL WHERE PIndex = 7"));
    }

    // The rows as "face id count thumbnail", in row order.
    static QStringList rowsOf(const QAbstractItemModel* model)
    {
        // An empty cell still leaves its separator: a group without a thumbnail reads
        // "Untitled:-140 0 " with a trailing space.
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row)
            out << QStringLiteral("%1 %2 %3")
                       .arg(model->index(row, 0).data().toString(), model->index(row, 1).data().toString(),
                            model->index(row, 2).data().toString());
        return out;
    }
    // Sorted because an open model renames rows in place and appends new ones, so its order may
    // differ from that of a fresh listing. Callers must sort their own rows before comparing.
    QStringList freshRows(KwFaceDatabase::FaceGroupType type)
    {
        std::unique_ptr<FaceGroupModel> fresh(facehubtest::tested(db->faceGroups(type)));
        QStringList out = rowsOf(fresh.get());
        out.sort();
        return out;
    }
};

TEST_F(GroupModelTest, ListsEachTypeAndAnEmptyNameAmongTheUnnamed)
{
    // Row order counts here. The named groups come first, then the unnamed ones, so in the full
    // listing Ann is row 0, B row 1, -110 row 2 and -104 row 3; the later tests address rows by
    // these numbers.
    const QStringList named{"Ann 1 thumb6.jpg", "B 3 thumb3.jpg"};
    const QStringList unnamed{"Untitled:-110 1 thumb5.jpg", "Untitled:-104 1 thumb1.jpg"};
    struct Case {
        KwFaceDatabase::FaceGroupType type;
        QStringList rows;
    };
    // The value 3 has to list the same rows as AllGroups.
    for (const Case& c : {Case{KwFaceDatabase::NamedGroups, named}, Case{KwFaceDatabase::UnnamedGroups, unnamed},
                          Case{KwFaceDatabase::AllGroups, named + unnamed},
                          Case{KwFaceDatabase::FaceGroupType(3), named + unnamed}}) {
        SCOPED_TRACE(int(c.type));
        FaceGroupModel* model = facehubtest::tested(db->faceGroups(c.type));
        facehubtest::ModelChecker tester(model);
        EXPECT_EQ(model->QObject::parent(), db.get());
        EXPECT_EQ(rowsOf(model), c.rows);
        // The database is the model's parent. Deleting the model here detaches it, so the database
        // does not delete it a second time and models do not pile up over the cases.
        delete model;
    }
}

TEST_F(GroupModelTest, HeadersFlagsAndRoles)
{
    std::unique_ptr<FaceGroupModel> model(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    EXPECT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("FaceId"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("FaceCount"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("FaceThumbnailPath"));
    EXPECT_FALSE(model->headerData(3, Qt::Horizontal).isValid());
    EXPECT_FALSE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // Vertical headers keep Qt's default numbering, which starts at 1, so section 2 gives 3.
    EXPECT_EQ(model->headerData(2, Qt::Vertical), QVariant(3));
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    // Column 0 alone is editable, since editing the face id is how a row is renamed; count and
    // thumbnail are derived values.
    EXPECT_EQ(model->flags(model->index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    EXPECT_EQ(model->flags(model->index(0, 1)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    EXPECT_EQ(model->index(1, 1).data(Qt::EditRole), QVariant(3));
    // The count stays an int rather than text, so views and proxies compare it as a number.
    EXPECT_EQ(model->index(1, 1).data().type(), QVariant::Int);
    EXPECT_FALSE(model->index(1, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model->index(9, 0).isValid());
}

TEST_F(GroupModelTest, FollowsFormedRemovedAndUpdatedGroups)
{
    std::unique_ptr<FaceGroupModel> model(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    facehubtest::ModelChecker tester(model.get());
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    // Stored before the signal, so that the model finds one face and thumb8.jpg when it looks up
    // the new id.
    featureless({8, QStringLiteral("/p/h.jpg"), kRect, -130});
    // Announced twice in one batch, an id already listed, and one of no group:
    // one new row.
    emit priv()->groupsFormed({"Untitled:-130", "Untitled:-130", "Ann", "Nobody", "Untitled:0"});
    ASSERT_EQ(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. Both are 4, so a single
    // row was appended after rows 0 to 3.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 4);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 4);
    EXPECT_EQ(rowsOf(model.get()).last(), QStringLiteral("Untitled:-130 1 thumb8.jpg"));
    emit priv()->groupsFormed({"Untitled:-130"});
    EXPECT_EQ(inserted.count(), 1);

    // A group without faces is formed with count 0 and no thumbnail.
    emit priv()->groupsFormed({"Untitled:-140"});
    // An "Untitled:" id carries its person number, so -140 gets a row although nothing is stored
    // for it. "Nobody" above is a plain name without a name row and got none.
    EXPECT_EQ(rowsOf(model.get()).last(), QStringLiteral("Untitled:-140 0 "));

    featureless({9, QStringLiteral("/p/i.jpg"), kRect, 7});
    // With no representative set, the thumbnail comes from the newest face. Face 9 therefore
    // changes both cells of B: the count from 3 to 4 and the thumbnail from thumb3 to thumb9.
    exec(QStringLiteral("UPDATE Table7 SET RepIndex = -1 WHERE PersonId = 7"));
    emit priv()->groupsUpdated({"B", "Untitled:-999"});
    ASSERT_EQ(changed.count(), 1);
    // The changed range runs from column 1 to column 2; the face id in column 0 is left out
    // because it stayed the same.
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), model->index(1, 1));
    EXPECT_EQ(changed.at(0).at(1).toModelIndex(), model->index(1, 2));
    EXPECT_EQ(rowsOf(model.get()).at(1), QStringLiteral("B 4 thumb9.jpg"));
    emit priv()->groupsUpdated({"B"});
    EXPECT_EQ(changed.count(), 1);  // nothing new

    // A name that left Table7 loses its row; ids without rows are ignored.
    exec(QStringLiteral("DELETE FROM Table7 WHERE PersonId = -120"));
    // Face 6 still belongs to -120, but "Ann" no longer leads to a person, so an update notice has
    // to remove the row. No "Untitled:-120" row replaces it, as that id was never announced.
    emit priv()->groupsUpdated({"Ann"});
    emit priv()->groupsRemoved({"Untitled:-110", "Nobody", "Untitled:-110"});
    EXPECT_EQ(rowsOf(model.get()),
              (QStringList{"B 4 thumb9.jpg", "Untitled:-104 1 thumb1.jpg", "Untitled:-130 1 thumb8.jpg",
                           "Untitled:-140 0 "}));
}

TEST_F(GroupModelTest, GroupNameChangesRenameInPlaceOrMoveBetweenTypes)
{
    std::unique_ptr<FaceGroupModel> all(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    std::unique_ptr<FaceGroupModel> named(facehubtest::tested(db->faceGroups(KwFaceDatabase::NamedGroups)));
    std::unique_ptr<FaceGroupModel> unnamed(facehubtest::tested(db->faceGroups(KwFaceDatabase::UnnamedGroups)));
    facehubtest::ModelChecker allTester(all.get());
    facehubtest::ModelChecker namedTester(named.get());
    facehubtest::ModelChecker unnamedTester(unnamed.get());

    // One rename has three outcomes: the full listing changes row 3 where it stands, the named
    // model gains a row at its end, and the unnamed model drops the row.
    KwFaceGroup(*db, QStringLiteral("Untitled:-104")).setFaceId(QStringLiteral("Dee"));
    EXPECT_EQ(rowsOf(all.get()).at(3), QStringLiteral("Dee 1 thumb1.jpg"));  // in place
    EXPECT_EQ(rowsOf(named.get()).last(), QStringLiteral("Dee 1 thumb1.jpg"));
    EXPECT_EQ(rowsOf(unnamed.get()), QStringList{"Untitled:-110 1 thumb5.jpg"});

    // A null id takes the name away. The person number stays, so Ann turns into "Untitled:-120"
    // and moves from the named to the unnamed model.
    KwFaceGroup(*db, QStringLiteral("Ann")).setFaceId(QString());
    EXPECT_EQ(rowsOf(all.get()).at(0), QStringLiteral("Untitled:-120 1 thumb6.jpg"));
    EXPECT_EQ(rowsOf(named.get()), (QStringList{"B 3 thumb3.jpg", "Dee 1 thumb1.jpg"}));
    EXPECT_EQ(rowsOf(unnamed.get()).last(), QStringLiteral("Untitled:-120 1 thumb6.jpg"));

    // Merged into a listed group: the old row goes, the survivor is refreshed.
    KwFaceGroup(*db, QStringLiteral("Dee")).setFaceId(QStringLiteral("B"));
    // B's 3 faces and Dee's single one make 4, and B keeps its representative, face 3.
    EXPECT_EQ(rowsOf(named.get()), QStringList{"B 4 thumb3.jpg"});

    QSignalSpy changed(all.get(), &QAbstractItemModel::dataChanged);
    // Called directly with equal old and new ids, which must not signal a change.
    all->groupNameChanged(QStringLiteral("B"), QStringLiteral("B"));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(GroupModelTest, EditingTheFaceIdColumnRenames)
{
    std::unique_ptr<FaceGroupModel> all(facehubtest::tested(db->faceGroups(KwFaceDatabase::AllGroups)));
    // Never edited itself; it shows that a rename made through one model reaches another on the
    // same database.
    std::unique_ptr<FaceGroupModel> named(facehubtest::tested(db->faceGroups(KwFaceDatabase::NamedGroups)));
    facehubtest::ModelChecker tester(all.get());
    const QStringList before = rowsOf(all.get());

    // Refused: other columns and roles, the row's own id, an "Untitled:" id.
    EXPECT_FALSE(all->setData(all->index(1, 1), QStringLiteral("X")));
    EXPECT_FALSE(all->setData(all->index(1, 0), QStringLiteral("X"), Qt::DisplayRole));
    EXPECT_FALSE(all->setData(all->index(1, 0), QStringLiteral("B")));
    EXPECT_FALSE(all->setData(all->index(1, 0), QStringLiteral("Untitled:5")));
    // Row 3 is "Untitled:-104", so an empty id would change nothing and is refused. The same input
    // on Ann's row further down is accepted.
    EXPECT_FALSE(all->setData(all->index(3, 0), QString()));  // already unnamed
    EXPECT_EQ(rowsOf(all.get()), before);

    EXPECT_TRUE(all->setData(all->index(1, 0), QStringLiteral("Bee")));
    // Naming writes the name row afresh: the newest face represents the group.
    EXPECT_EQ(rowsOf(all.get()).at(1), QStringLiteral("Bee 3 thumb4.jpg"));
    // The rename keeps person 7 and changes the name stored for it.
    EXPECT_EQ(nameOf(7), QVariant(QStringLiteral("Bee")));

    // Taking the name away succeeds: the row becomes the unnamed group's.
    EXPECT_TRUE(all->setData(all->index(0, 0), QString()));
    EXPECT_EQ(rowsOf(all.get()).at(0), QStringLiteral("Untitled:-120 1 thumb6.jpg"));
    EXPECT_EQ(rowsOf(named.get()), QStringList{"Bee 3 thumb4.jpg"});
}

// After every edit each model shows what a listing made afresh shows.
TEST_F(GroupModelTest, ModelsAgreeWithTheDatabaseAfterEveryEdit)
{
    // The order matters: types[i] is the type that models[i] was built with, and the comparison
    // below relies on it.
    const KwFaceDatabase::FaceGroupType types[] = {KwFaceDatabase::NamedGroups, KwFaceDatabase::UnnamedGroups,
                                                   KwFaceDatabase::AllGroups};
    std::vector<std::unique_ptr<FaceGroupModel>> models;
    // Declared after the models, so the testers are destroyed before the models they watch.
    std::vector<std::unique_ptr<facehubtest::ModelChecker>> testers;
    for (auto type : types) {
        models.emplace_back(facehubtest::tested(db->faceGroups(type)));
        testers.emplace_back(new facehubtest::ModelChecker(models.back().get()));
    }
    // The edits run in order, each on the state the last one left. Face 2's new group is
    // "Untitled:-130" because counter 4 stands at 130, and the next edit needs that id. Ann's
    // representative can be thumb5.jpg because the first edit moved face 5 to her. The lambdas run
    // in the loop below, so stored() reads a face's person and name at that moment, not when the
    // list is built.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"face 5 to Ann", [&] { stored(5).setFaceId(QStringLiteral("Ann")); }},
        {"face 2 to a group of its own", [&] { stored(2).setFaceId(QString()); }},
        {"that group named Cid", [&] { KwFaceGroup(*db, QStringLiteral("Untitled:-130")).setFaceId("Cid"); }},
        {"B renamed onto Cid", [&] { KwFaceGroup(*db, QStringLiteral("B")).setFaceId("Cid"); }},
        {"face 6 to a new name", [&] { stored(6).setFaceId(QStringLiteral("Eve")); }},
        {"face 3 to face 1's group by its face id", [&] { stored(3).setFaceId("Untitled:-104"); }},
        {"Ann's representative", [&] { KwFaceGroup(*db, QStringLiteral("Ann")).setRepresentativeFaceThumbnail("thumb5.jpg"); }},
        {"Ann unnamed", [&] { KwFaceGroup(*db, QStringLiteral("Ann")).setFaceId(QString()); }},
        {"source a cleared", [&] { db->clearSourceReferences(QStringLiteral("/p/a.jpg")); }},
        {"Cid's face in c cleared", [&] { db->clearFaceReference(QStringLiteral("/p/d.jpg"), QStringLiteral("Cid")); }},
        {"Cid cleared", [&] { db->clearFaceReferences(QStringLiteral("Cid")); }},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.first);
        edit.second();
        // No events are processed between the edit and this check, so the models must already be
        // up to date when the edit returns.
        for (size_t i = 0; i < models.size(); ++i) {
            QStringList shown = rowsOf(models[i].get());
            shown.sort();
            EXPECT_EQ(shown, freshRows(types[i])) << "type " << int(types[i]);
        }
    }
}

TEST(GroupModelWithoutStore, StaysEmpty)
{
    QTemporaryDir dir;
    facehubtest::RecordingThumbnailer thumbnailer;
    // Nothing creates the "missing" folder, and SQLite does not make folders for a database file,
    // so the store cannot open.
    KwFaceDatabase db(thumbnailer, dir.filePath(QStringLiteral("missing/faces.db")));
    FaceGroupModel* model = facehubtest::tested(db.faceGroups(KwFaceDatabase::AllGroups));
    // Even without a store the caller gets a real model owned by the database, not null; it just
    // never gains rows.
    ASSERT_TRUE(model);
    EXPECT_EQ(model->QObject::parent(), &db);
    emit KwFaceDatabaseAccess::d(db)->groupsFormed({"Ann", "Untitled:-104"});
    EXPECT_EQ(model->rowCount(), 0);
    QString thumbnail;
    int count = 0;
    // -104 would resolve by its number alone, so the failure comes from the absent store and not
    // from an unknown name.
    EXPECT_FALSE(model->retrieveDetails(QStringLiteral("Untitled:-104"), thumbnail, count));
}

} // namespace
