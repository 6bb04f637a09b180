/*
 * Lets GMime read a message from any MessageSource by registering a GObject stream type. GMime
 * calls these functions through the table class_init fills; a read turns the stream's position
 * into a source offset and advances by the bytes really got. Each stream has its own position and
 * bounds, while a stream and its substreams share one SourceReading, so a failed read through any
 * of them marks the whole reading as failed. Nothing here clears that mark.
 */
#include "mail/message_source.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstring>

namespace tallyhand::mail {
namespace {

// The stream object: GMime's stream with the source it reads. Positions are offsets into the
// source; a substream shares the source within its bounds, as GMime's own streams do.
struct SourceStream {
  // Must stay the first member: GObject hands out pointers to the parent, and self() casts them
  // straight to SourceStream.
  GMimeStream parent;
  SourceReading* reading;
};

struct SourceStreamClass {
  GMimeStreamClass parent_class;
};

SourceStream* self(GMimeStream* stream) { return reinterpret_cast<SourceStream*>(stream); }

gint64 bound_end(GMimeStream* stream) {
  // A bound_end of -1 marks an open-ended stream, which then ends where the source does.
  return stream->bound_end != -1 ? stream->bound_end : static_cast<gint64>(self(stream)->reading->source->size());
}

ssize_t stream_read(GMimeStream* stream, char* buffer, size_t length) {
  const gint64 left = bound_end(stream) - stream->position;
  // Only a position past the end is an error; at the end itself the read returns 0 without asking
  // the source.
  if (left < 0) return -1;
  const auto wanted = static_cast<std::size_t>(std::min<gint64>(left, static_cast<gint64>(length)));
  if (wanted == 0) return 0;
  SourceReading& reading = *self(stream)->reading;
  const auto got =
      reading.source->read_at(static_cast<std::uint64_t>(stream->position), std::span(reinterpret_cast<std::uint8_t*>(buffer), wanted));
  if (!got) {
    reading.failed = true;
    return -1;
  }
  stream->position += static_cast<gint64>(*got);
  return static_cast<ssize_t>(*got);
}

ssize_t stream_write(GMimeStream*, const char*, size_t) { return -1; }
int stream_flush(GMimeStream*) { return 0; }
int stream_close(GMimeStream*) { return 0; }
gboolean stream_eos(GMimeStream* stream) { return stream->position >= bound_end(stream); }

int stream_reset(GMimeStream* stream) {
  stream->position = stream->bound_start;
  return 0;
}

gint64 stream_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
  gint64 real = stream->position;
  switch (whence) {
    case GMIME_STREAM_SEEK_SET: real = offset; break;
    case GMIME_STREAM_SEEK_CUR: real = stream->position + offset; break;
    case GMIME_STREAM_SEEK_END: real = bound_end(stream) + offset; break;
  }
  // A target out of range is pulled to the nearest bound, not refused: seeking to 500 in a stream
  // bounded by 100 and 300 lands on 300.
  stream->position = std::clamp(real, stream->bound_start, bound_end(stream));
  return stream->position;
}

gint64 stream_tell(GMimeStream* stream) { return stream->position; }
gint64 stream_length(GMimeStream* stream) { return bound_end(stream) - stream->bound_start; }

// Declared ahead because stream_substream creates this type, while registering the type needs
// class_init, which installs stream_substream.
GType source_stream_type();

GMimeStream* stream_substream(GMimeStream* stream, gint64 start, gint64 end) {
  auto* sub = static_cast<SourceStream*>(g_object_new(source_stream_type(), nullptr));
  sub->reading = self(stream)->reading;
  g_mime_stream_construct(&sub->parent, start, end);
  return &sub->parent;
}

void class_init(gpointer klass, gpointer) {
  auto* stream_class = static_cast<GMimeStreamClass*>(klass);
  stream_class->read = stream_read;
  stream_class->write = stream_write;
  stream_class->flush = stream_flush;
  stream_class->close = stream_close;
  stream_class->eos = stream_eos;
  stream_class->reset = stream_reset;
  stream_class->seek = stream_seek;
  stream_class->tell = stream_tell;
  stream_class->length = stream_length;
  stream_class->substream = stream_substream;
}

void instance_init(GTypeInstance* instance, gpointer) { reinterpret_cast<SourceStream*>(instance)->reading = nullptr; }

GType source_stream_type() {
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = static_cast<guint16>(sizeof(SourceStreamClass));
    info.class_init = class_init;
    info.instance_size = static_cast<guint16>(sizeof(SourceStream));
    info.instance_init = instance_init;
    return g_type_register_static(GMIME_TYPE_STREAM, "TallyhandMessageSourceStream", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

std::optional<std::size_t> MemorySource::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Also keeps the subtraction below from wrapping round. With 10 bytes, offset 8 and room for 4,
  // n is 2.
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

GMimeStream* new_source_stream(SourceReading& reading) {
  auto* stream = static_cast<SourceStream*>(g_object_new(source_stream_type(), nullptr));
  stream->reading = &reading;
  g_mime_stream_construct(&stream->parent, 0, -1);
  return &stream->parent;
}

}  // namespace tallyhand::mail
