#pragma once

#include <QString>

#include <cstdint>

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
    // The name the muxer opens. A leftover of a killed run under it is simply overwritten.
    QString writeName() const { return final_ + QStringLiteral(".part"); }
    // The muxer has created the temporary file, which is now ours to rename or remove.
    void markCreated() { created_ = true; }
    bool created() const { return created_; }
    // Gives the closed temporary file its final name; empty on success, else the reason (the
    // temporary file is then removed).
    QString keep();
    // Removes the temporary file now.
    void discard();

private:
    QString final_;
    bool created_ = false;
    bool kept_ = false;
};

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
