#pragma once

#include <QString>

#include <memory>

#include <cstdint>

namespace vorlin::platform {
class EarlyWriteback;
}

namespace vorlin::media {

// The output file of one task on disk. The muxer writes a temporary name beside the final one
// (the final name + ".part"); the file takes its final name only when the task keeps it
// (finished, or stopped with something written). Any other way out, an exception or an early
// return included, removes it: a failure or a crash never leaves a file that looks finished.
// Used on the task's conversion thread only.
class OutputFile {
public:
    explicit OutputFile(QString finalName);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const QString& finalName() const { return final_; }
    // The name the muxer opens (reserved by whoever chose the final name).
    QString writeName() const { return writeName_; }
    // The muxer has created the temporary file, which is now ours to rename or remove.
    void markCreated();
    bool created() const { return created_; }
    // Flushes the closed temporary file to disk and gives it its final name, never replacing
    // a file: when something took the final name meanwhile, the next free name of the naming
    // rule is used (keptName() tells which). The folder is flushed after the rename, so a power
    // cut leaves either the temporary file or the whole file. Empty on success, else the
    // reason (the temporary file is then removed).
    QString keep();
    // Where keep() put the file; empty until then.
    const QString& keptName() const { return keptName_; }
    // Removes the temporary file now.
    void discard();

private:
    QString final_;
    QString writeName_;
    QString keptName_;
    // Starts writing the file's pages to disk while it is written (see keep()).
    std::unique_ptr<platform::EarlyWriteback> writeback_;
    bool created_ = false;
    bool kept_ = false;
};

// The name after `name` in the output naming rule: "x_(new).mp4" -> "x_(new_1).mp4",
// "x_(new_n).mp4" -> "x_(new_n+1).mp4"; any other name gets "_(new_1)" before its suffix.
QString nextOutputName(const QString& name);

// Decoding failures of one stream. A damaged packet is skipped, as the ffmpeg command does;
// the task fails when a stream gave no frame at all, or when more than kMinErrors packets
// failed and they are over two thirds of the packets given to the decoder (ffmpeg's own
// default error rate limit).
struct DecodeHealth {
    static constexpr int64_t kMinErrors = 16;
    int64_t packets = 0;
    int64_t errors = 0;
    int64_t frames = 0;
    bool overLimit() const { return errors > kMinErrors && errors * 3 > packets * 2; }
};

} // namespace vorlin::media
