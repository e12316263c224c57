/*
 * Builds the media files the trim and crop dialog tests play, by handing ffmpeg arguments to
 * fixture(), which returns the path of the made file. The rotated regions clip is made in two
 * steps from the upright one.
 */
#include "EditFixtures.h"

#include "support/Fixtures.h"

#include <QStringList>

namespace vorlin::test {

namespace {

// A GOP size of 1 makes every encoded frame a key frame.
const QStringList kAllIntraH264{"-c:v", "libx264", "-preset",  "ultrafast",
                                "-g",   "1",       "-pix_fmt", "yuv420p"};

} // namespace

QString trimClip() {
    return fixture("trim-160x120-4s.mov",
                   QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=4",
                               "-f", "lavfi", "-i",
                               "sine=frequency=440:sample_rate=44100:duration=4"} +
                       kAllIntraH264 + QStringList{"-c:a", "aac", "-b:a", "64k", "-f", "mov"});
}

QString regionsClip(bool rotated) {
    // The four 286x211 quadrants start at 60, 50 and end at 60+572 = 632 and 50+422 = 472. That
    // leaves red margins of 672-632 = 40 on the right and 502-472 = 30 at the bottom. The 60x60
    // box is centred on the quadrants' meeting point, 346, 261; its cyan copy is drawn only while
    // the enable expression holds.
    const QString picture =
        QString("color=c=red:s=%1x%2:r=10:d=4,"
                "drawbox=x=60:y=50:w=286:h=211:color=blue:t=fill,"
                "drawbox=x=346:y=50:w=286:h=211:color=lime:t=fill,"
                "drawbox=x=60:y=261:w=286:h=211:color=yellow:t=fill,"
                "drawbox=x=346:y=261:w=286:h=211:color=magenta:t=fill,"
                "drawbox=x=316:y=231:w=60:h=60:color=white:t=fill,"
                "drawbox=x=316:y=231:w=60:h=60:color=cyan:t=fill:enable='between(t,1,2.999)'")
            .arg(kRegionsWidth)
            .arg(kRegionsHeight);
    const QString upright =
        fixture("regions-672x502.mov",
                QStringList{"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=4"} +
                    kAllIntraH264 + QStringList{"-c:a", "aac", "-b:a", "64k", "-f", "mov"});
    // An empty path means the upright clip was not made, so it is returned as is rather than fed
    // to the rotation steps.
    if (!rotated || upright.isEmpty())
        return upright;
    // Re-encodes the picture turned a quarter clockwise and copies the audio unchanged.
    const QString stored = fixture("regions-stored-502x672.mov",
                                   QStringList{"-i", upright, "-vf", "transpose=clock"} +
                                       kAllIntraH264 + QStringList{"-c:a", "copy", "-f", "mov"});
    // Stream copy, so only the rotate tag is added to the stored pixels.
    return fixture("regions-rotated-90.mov",
                   {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90", "-f", "mov"});
}

} // namespace vorlin::test
