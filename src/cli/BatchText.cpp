/*
 * Builds the texts the batch command prints: the help and version screens, the list of format
 * codes with their extensions, and the terminal's progress line. Each function returns a finished
 * QString and keeps no state of its own. The only shared step is in the format list, which
 * registers the embedded profile resource once before it may read from it. When the given profile
 * file does not exist, the format list reads the delivered resource instead, so every code is
 * still listed.
 */
#include "cli/BatchText.h"

#include "formats/DeliveredFiles.h"
#include "formats/FormatCatalog.h"
#include "formats/IniFile.h"
#include "jobs/ProgressEstimate.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <QFileInfo>
#include <QStringList>

#include <mutex>

// The delivered profile is a resource of a static library: it must be registered by name,
// outside any namespace.
static void registerProfileResource() {
    // std::call_once runs the registration once per process, however often FormatListText is
    // called and from however many threads.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(data); });
}

namespace vorlin::cli {

// The whole screen is one raw string literal, printed exactly as written. It describes the options
// but is not read by the parser, so a changed option must be changed here by hand.
QString HelpText() {
    return QStringLiteral(
        R"(Usage: vorlin-convert [OPTION]... [--] FILE...
Converts QuickTime movies without a window, with the settings and format profiles of the
Vorlin Video Converter (~/.local/share/Vorlin/). Options change this run only; the settings
file is left as it is.

Options:
  --format CODE        output format code (see --list-formats); default: the stored one
  --outdir DIR         output folder; default: the stored one (~/videoconverter)
  --job FILE           job file applied to every FILE (see below)
  --jobs N             convert up to N files at once (default 1)
  --bad-frame-size ANSWER
                       what to do when the format's stored frame size is malformed:
                       "source" keeps the source's size (default), "default" uses 320x240;
                       either way a warning line names the file
  --quiet              no progress line and no warning lines on standard error
  --accept-short       a source that ends more than 1 s (and 2 %) before its announced
                       length still counts as converted (exit status 0, not 3)
  --list-formats       print the format codes, extensions and names, and exit
  --help               print this help and exit
  --version            print the version and exit
  --                   every argument after it is a FILE

Formats that keep the source's quality (all codes: --list-formats):
  300  MP4, the source's streams copied as they are, no re-encoding
  301  MP4, H.264 High at constant quality (CRF) 20, the source's size and rate
  302  MP4, H.265/HEVC at CRF 24, tagged hvc1 so that Apple devices play it
  303  WebM, VP9 at CRF 32 with Opus
  304  WebM, AV1 (SVT-AV1) at CRF 35 with Opus
  305  MKV, the source's streams copied as they are
  A stream the container cannot hold, and pictures that crop, zoom, effects or
  watermarks change are re-encoded (video as 301, audio as AAC); a warning line says
  which stream and why. A trimmed H.264 or HEVC video is cut to the frame: only
  the pictures up to the first key frame (and after the last, when needed) are
  re-encoded.

Output:
  One line per file on standard output, as each file finishes:
    OK <input> -> <output>
    FAILED <input>: <reason>
  Output files are named after the input, "<name>_(new).<ext>" or "<name>_(new_N).<ext>";
  an existing file is never replaced, and files converted at once never share a name.
  When standard error is a terminal, a progress line there shows the files done, the
  percentage, the speed (x real time) and the time remaining.

Job file (INI), applied to every FILE:
  [job]
    TrimStart, TrimLength        where to start and how long, microseconds
    CropTop, CropBottom, CropLeft, CropRight    pixels cut off each side
    ZoomMode                     full, lbox (letterbox) or pan (pan and scan)
    Brightness, Contrast, Saturation, Exposure  colour effects
  [wm0], [wm1], ...              one watermark item each:
    Kind, StartSec, EndSec       item kind and the seconds it shows
    Text, FontName, FontSize, FontStyle (letters b, i, u, s),
    FontColor, BackColor (#rrggbb), HasBackColor,
    TextLeft, TextTop, TextWidth, TextHeight, TextAlpha
    ImagePath, ImageLeft, ImageTop, ImageWidth, ImageHeight, ImageAlpha

Exit status:
  0  every file converted
  1  at least one file failed
  2  usage error: unknown option, bad value, unreadable job file, no FILE
  3  every file converted, but a source ended well before its announced length, so its
     output is short (a warning line names it); see --accept-short
)");
}

// The program's version comes from the VORLIN_VERSION build macro. The FFmpeg and Qt versions are
// asked of the libraries at run time, so they name the libraries actually loaded.
QString VersionText() {
    return QStringLiteral("vorlin-convert %1\nFFmpeg %2, Qt %3\n")
        .arg(QStringLiteral(VORLIN_VERSION), QString::fromLatin1(av_version_info()),
             QString::fromLatin1(qVersion()));
}

QString FormatListText(const QString& formatFile) {
    // Registration must come first: the fallback path below names the resource, which cannot be
    // read before it is registered.
    registerProfileResource();
    const QString profile = QFileInfo::exists(formatFile)
                                ? formatFile
                                : QString::fromLatin1(formats::kDeliveredProfileResource);
    const formats::IniFile ini(profile);
    QString text;
    for (const int code : formats::formatCodes()) {
        // A code whose section has no FileExt key is listed as "mp4". The order of the lines
        // follows formatCodes().
        const QString ext = ini.readString(formats::formatSection(code), "FileExt", "mp4");
        // A width of 3 pads the code on the left and a width of -4 pads the extension on the
        // right. For example, code 300 with "mp4" gives "300  mp4   " followed by the format's
        // name.
        text += QStringLiteral("%1  %2  %3\n")
                    .arg(code, 3)
                    .arg(ext, -4)
                    .arg(formats::formatTextOfCode(code));
    }
    return text;
}

QString ProgressLineText(int filesDone, int files, int64_t doneUs, int64_t totalUs,
                         std::optional<double> speed, std::optional<int64_t> remainingSeconds) {
    // Integer division truncates: 45,600,000 us done of 100,000,000 gives 45. The clamp keeps the
    // value within 0..100 when the done time overshoots the total or is negative, and a total of
    // zero or less shows 0.
    const int64_t percent = totalUs > 0 ? std::clamp<int64_t>(doneUs * 100 / totalUs, 0, 100) : 0;
    // The percent is padded to 3 characters and the speed to 5, so the line keeps its width as the
    // numbers change. This matters when each line overwrites the last one on the terminal.
    return QStringLiteral("[%1/%2] %3%  %4  ETA %5")
        .arg(filesDone)
        .arg(files)
        .arg(percent, 3)
        .arg(jobs::SpeedText(speed), 5)
        .arg(jobs::RemainingTimeText(remainingSeconds));
}

} // namespace vorlin::cli
