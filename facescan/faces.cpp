// facescan faces [--db FILE] [--thumbs DIR] FACEID: the faces of one person
// or group (a name, or "Untitled:" and a group's person id), one JSON line
// per row of its region model.
#include <memory>

#include "cli.h"
#include "database_session.h"
#include "facehub/faceregionmodel.h"
#include "facehub/kwfacedatabase.h"
#include "facehub/kwfacegroup.h"

namespace facescan {

int runFaces(const Arguments& arguments)
{
    CommandLine cli("faces [--db FILE] [--thumbs DIR] FACEID");
    cli.addDatabaseOptions();
    if (!cli.parse(arguments, 1, 1))
        return kExitUsage;
    const QString faceId = cli.positional().first().text;
    return withDatabase(cli, KwFaceDatabase::ReadOnly, [&](KwFaceDatabase& db, FileThumbnailer&) {
        std::unique_ptr<FaceRegionModel> model(db.faceGroup(faceId).faces());
        const int rows = model->rowCount();
        if (rows == 0) {
            printError(QStringLiteral("no stored faces of face id %1").arg(quotedPath(faceId)));
            return kExitFailed;
        }
        for (int row = 0; row < rows; ++row) {
            const auto cell = [&](int column) { return model->data(model->index(row, column)); };
            const QString thumbnail = cell(1).toString();
            printJson({{QStringLiteral("image"), cell(0).toString()},
                       {QStringLiteral("face"), jsonRect(cell(2).toRect())},
                       {QStringLiteral("imageSize"), jsonSize(cell(3).toSize())},
                       {QStringLiteral("thumbnail"), thumbnail.isEmpty() ? QJsonValue() : QJsonValue(thumbnail)},
                       {QStringLiteral("confirmed"), cell(4).toString() == QLatin1String("Confirmed")}});
        }
        return kExitOk;
    });
}

} // namespace facescan
