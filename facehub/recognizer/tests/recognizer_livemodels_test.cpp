// Open group models on a real photo of three people, one face too blurred for
// its eyes to be found: every stored face's group reaches the open models.
#include "recognizer_fixture.h"

#include "facehub/facegroupmodel.h"
#include "faceregiondata_p.h"
#include "groups_fixture.h"

namespace facehubtest {
namespace {

// A held-out frame of the clmtrackr videos (scripts/fetch-video-test-data.sh),
// or a null image.
QImage videoFrame(const char* video, int n)
{
    const QString dir = qEnvironmentVariable("FACELIB_VIDEO_DATA");
    if (dir.isEmpty())
        return QImage();
    return QImage(dir + QStringLiteral("/%1/%2.png").arg(QLatin1String(video)).arg(n, 5, 10, QLatin1Char('0')))
        .convertToFormat(QImage::Format_RGB888);
}

// Three people side by side, blurred (one face left without eyes found).
QImage threePeopleBlurred()
{
    const QImage frames[] = {videoFrame("franck", 4320), videoFrame("cap12_edit", 1204),
                             videoFrame("cap13_edit2", 688)};
    for (const QImage& frame : frames)
        if (frame.isNull())
            return QImage();
    return facehubsamples::blurred(facehubsamples::sideBySide({frames[0], frames[1], frames[2]}));
}

class LiveGroupModels : public RecognizerTest
{
};

TEST_F(LiveGroupModels, EveryFaceOfAPhotoWithThreeFacesFormsARow)
{
    const QImage photo = threePeopleBlurred();
    FACELIB_REQUIRE_DATA(!photo.isNull(), "FACELIB_VIDEO_DATA must hold the clmtrackr frames");
    const QString source = QStringLiteral("/photos/three.jpg");
    scripted.setThumbnail(source, photo);
    const KwFaceDatabase::FaceGroupType types[] = {KwFaceDatabase::AllGroups, KwFaceDatabase::UnnamedGroups};
    std::vector<std::unique_ptr<FaceGroupModel>> open;
    for (auto type : types)
        open.emplace_back(tested(db->faceGroups(type)));

    const Answer answer = ask([&] { recognizer->processFaces(source); });
    ASSERT_EQ(answer.regions.size(), 3);
    // The case at hand: one of the faces is stored without features.
    ASSERT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM Table3 WHERE Data IS NULL AND PIndex != 0")).toInt(), 1);

    for (size_t i = 0; i < open.size(); ++i) {
        std::unique_ptr<FaceGroupModel> fresh(tested(db->faceGroups(types[i])));
        EXPECT_EQ(fresh->rowCount(), 3);
        EXPECT_EQ(cellsOf(*open[i]), cellsOf(*fresh)) << "group type " << int(types[i]);
    }
}

} // namespace
} // namespace facehubtest
