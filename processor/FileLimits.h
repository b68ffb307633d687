#pragma once

// Caps the processor's file readers apply, in one place. Every file the program opens is
// outside input (a model, an amp bundle, an impulse response, a preset): a few crafted
// bytes must not be able to ask for gigabytes, minutes of work or a stack overflow. The
// engine's own caps on what a model document may ask for (dimensions, nesting of model
// documents, file size) are in nam/limits.h; these are the ones that belong to the readers
// above it. Every cap is far above what a real file uses; each says why it is what it is.

#include <cstddef>
#include <cstdint>

#include "nam/limits.h"

namespace vantor::limits
{
//==============================================================================
// File paths

/** Bytes (UTF-8) of a file path that a file slot, a saved state or a preset may name. No file
    can be opened through a longer one: Linux refuses paths of more than 4,096 bytes (PATH_MAX,
    with its terminating zero), and Windows' extended paths stop at 32,767 UTF-16 units, at
    most three bytes each in UTF-8. Longer ones are refused before anything is done with them:
    a state naming a path of 10 MB kept the loader busy for 10 s, and was saved again whole. */
#if defined(_WIN32)
inline constexpr int maxPathBytes = 32'767 * 3;
#else
inline constexpr int maxPathBytes = 4'096;
#endif

//==============================================================================
// .nam model files (the file size is the engine's nam::limits::kMaxModelFileBytes)

/** Arrays and objects around a value in a .nam document. The reader counts the enclosing
    levels of a value, the engine's depth check also counts the innermost container: one level
    less keeps every document the reader accepts within the engine's limit, so a deep file
    always gets the reader's message. */
inline constexpr int namMaxJsonDepth = nam::limits::kMaxJsonDepth - 1;

/** Sample rates a model may name (and a host may run at). Below 8 kHz a guitar signal is not
    worth playing; 768 kHz is the highest rate audio interfaces offer. Outside them the rate
    island's ratios and buffer sizes stop meaning anything. */
inline constexpr double minModelSampleRate = 8000.0;
inline constexpr double maxModelSampleRate = 768000.0;

//==============================================================================
// Impulse responses

/** Longest response accepted, in seconds of the file's own rate: a cabinet response lasts
    well under a second and a large hall about 5 s, and the convolver's cost grows with it. */
inline constexpr double maxImpulseResponseSeconds = 10.0;

/** Largest response file opened at all. The longest response the 10-second rule admits is
    10 s x 768 kHz x 2 channels of 32-bit samples, about 61 MB of sample data; twice that leaves
    room for files that carry more channels than the two we use. Refusing larger files before
    any reader sees them bounds the work a crafted file can cause. */
inline constexpr std::int64_t maxImpulseResponseFileBytes = std::int64_t { 128 } * 1024 * 1024;

/** Rates a response file may claim; outside them the 10-second rule means nothing (a crafted
    rate would otherwise let any length through). */
inline constexpr double minImpulseResponseRate = 8000.0;
inline constexpr double maxImpulseResponseRate = 768000.0;

/** Channels and bits per sample a response file may declare. JUCE's WAV and AIFF readers
    read whole frames through a buffer of 5760 bytes and never move on when one frame is
    larger, so a header declaring 4096 channels of 16 bits, or 8 channels of 8192-bit
    samples, hangs the loader for ever. Third-order ambisonic responses have 16 channels and
    the widest sample is a 64-bit float, so 64 x 64 bits (512 bytes a frame) refuses nothing
    real. (A frame of under one byte, such as one channel of 4 bits, is refused too: the AIFF
    reader divides by the frame's size in bytes.) */
inline constexpr unsigned int maxImpulseResponseFileChannels = 64;
inline constexpr unsigned int maxImpulseResponseSampleBits = 64;

/** Largest sample magnitude a response may hold, as a factor of full scale: 1000 is +60 dBFS.
    Real responses peak near full scale (the 16-bit cabinet and 24-bit room responses the tests
    load peak at 0.995 and 0.891), and a float file may hold one somewhat louder, unnormalised;
    60 dB above full scale refuses nothing real. Integer samples misread as floats, and other damage, peak
    at 1e8 to 3e38: a 16-bit cabinet response tagged as float played a guitar at -12 dBFS at
    +146 dBFS. */
inline constexpr float maxImpulseResponsePeak = 1000.0f;

/** Largest energy (the root of the sum of squares) of a response channel we keep: its gain on
    white noise, and so about what it adds to a guitar's level. 316 is +50 dB. Real cabinet,
    plate and room responses measure 1.8 to 19 (the cabinet and room responses the tests load,
    4.3 and 8.8), so the cap is 16 times the strongest; a 10-second hall at 768 kHz whose tail
    starts at a fifth of full scale (a peak near full scale) measures about 150. The peak cap
    bounds one sample, not what a response does to a signal: one float sample of 1000 added
    60 dB, and ten seconds of a sine of amplitude 999 at 8 kHz played at +70 dBFS. */
inline constexpr double maxImpulseResponseEnergy = 316.0;

/** Energy at or below which a response channel is silent: -100 dB, where every level of the
    program is silence. A response whose channels we keep are all silent would play the
    cabinet as silence without a word. */
inline constexpr double impulseResponseSilence = 1.0e-5;

/** Fewest samples a FLAC frame holds, but for the last one of a stream: the format requires it,
    so a shorter frame ends the stream. Without it a crafted file of frames of one sample each
    makes the decoder run once a sample: 10 seconds at 768 kHz are 7.7 million frames, many
    seconds of loader time. With it the 10-second cap bounds a stream to 480,000 frames. */
inline constexpr std::uint32_t minFlacFrameSamples = 16;

/** Metadata blocks a FLAC stream may have before its first frame, STREAMINFO included. The
    `flac` encoder writes four (STREAMINFO, SEEKTABLE, VORBIS_COMMENT and PADDING), and tagging
    tools add a picture, a cue sheet or an application block or a few; 1,024 is hundreds of times
    that. libFLAC reads every block, however short, on its own: a file of 33 million empty
    PADDING blocks (128 MiB) held the loader 1.2 s before its first frame. The format allows one
    SEEKTABLE only, which libFLAC reads point by point whether asked to or not; a second one is
    refused too. */
inline constexpr std::uint32_t flacMaxMetadataBlocks = 1'024;

/** Samples of all channels together (channels x length) a FLAC or Ogg Vorbis response may hold:
    as many as the longest stereo response the caps admit (2 x 10 s x 768 kHz). The decoders
    decode every channel of a file, though only the first two are used: libFLAC spends 32
    multiplications in 64 bits on a 32-bit sample predicted from the 32 before it, and 8 such
    channels of 10 s at 768 kHz (a 10 MB file) took 0.9 s; Vorbis costs more a sample, and allows
    255 channels. At this cap the worst FLAC takes a quarter of that. Eight channels of 10 s are
    still read up to 192 kHz, sixteen (third-order ambisonics) up to 96 kHz. */
inline constexpr std::uint64_t maxDecodedChannelSamples = 2 * 10 * 768'000;

// Ogg Vorbis setup headers. libvorbis trusts what a setup header declares, and sets up its
// decoder from it with no point where the work could give way to a newer request. Real encoders:
// oggenc of vorbis-tools 1.4.2 (libvorbis 1.3.7), at 8, 11.025, 22.05, 44.1, 48, 96 and 192 kHz,
// mono and stereo, at qualities -1, 5 and 10, read by VorbisSetup::read.

/** Codebooks. libvorbis builds each book's decode table with two arrays on the stack, of 8 and
    4 bytes an entry, and a book may declare its entries' code lengths in a few bytes of runs: a
    233-byte file declaring 4,194,304 entries overflowed an 8 MB stack (a crash of the host), and
    a book of 65,536 entries needs 768 KB, more than macOS gives a thread other than the main one
    (512 KB; a host may call prepareToPlay, which reads responses, on such a thread). oggenc writes
    at most 6,561 entries a book, 11,813 in all and 61,254 values in its lookup tables (entries x
    dimensions): a book at the cap needs 192 KB of stack, and the caps in all are 22 and 17 times
    the real ones. 256 books of 65,536 entries took 0.9 s to set up. */
inline constexpr std::uint32_t vorbisMaxCodebookEntries = 16'384;
inline constexpr std::uint64_t vorbisMaxCodebookEntriesInAll = 262'144;
inline constexpr std::uint64_t vorbisMaxCodebookValues = 1'048'576;

/** Floors, residues, mappings and modes of a setup header (the format allows 64 of each).
    oggenc writes one or two of each; each is set up for every link. */
inline constexpr std::uint64_t vorbisMaxFloors = 8;
inline constexpr std::uint64_t vorbisMaxResidues = 8;
inline constexpr std::uint64_t vorbisMaxMappings = 8;
inline constexpr std::uint64_t vorbisMaxModes = 8;

/** Order and bark map size of a floor of type 0 (the format allows 255 and 65,535). oggenc
    writes floors of type 1 only; type 0 is decoded for the streams of libvorbis's early
    encoders. Every block evaluates such a floor at as many points as the bark map has values
    (at most half the block), each at `order` coefficients with a cosine, a square root and an
    exponential: at order 255 and a bark map of 65,535, a stream of two channels at 768 kHz
    decoding to the sample cap held the loader for 2.4 s. Its work in all has a cap of its own,
    below; these bound each block. */
inline constexpr std::uint64_t vorbisMaxFloorOrder = 64;
inline constexpr std::uint64_t vorbisMaxFloorBarkMap = 1'024;

/** Coefficient evaluations of floors of type 0 a stream may ask for, in all: each block costs
    a channel its floor's order times the points its bark map tells apart (at most half the
    block). Within the caps above a stream at the sample caps could still ask for 64 a sample,
    500 million in all, 2 s of loader time in blocks of 64 samples; this cap is about a quarter
    of that. A floor of order 30 and a bark map of 256 over blocks of 2,048, two channels at
    768 kHz for 10 s, asks for 115 million. */
inline constexpr std::uint64_t vorbisMaxFloorZeroWork = std::uint64_t { 1 } << 27;

/** Values of the residues' class books (partitions^dimensions of each, times its dimensions),
    in all. libvorbis sets up a table of `dimensions` ints for each value: one book of 65,536
    entries x 16 dimensions as the class book of 64 residues took 364 MB and 850 ms. oggenc's
    class books hold 128 to 400 values a header; the cap is forty times that. */
inline constexpr std::uint64_t vorbisMaxResidueClassValues = 16'384;

/** Links of a chained file. A response is one recording; each link sets up a decoder of its
    own. Sixteen links of oggenc's headers stay within the caps in all above, which hold for the
    whole file, so that links cannot multiply them. */
inline constexpr std::uint32_t vorbisMaxLinks = 16;

/** Streams side by side in a link of an Ogg file (beginning-of-stream pages before its first
    page of another kind). A response file holds one Vorbis stream, perhaps beside a stream of
    metadata or a picture; each of them must be told from the others by its serial number. */
inline constexpr std::uint32_t oggMaxStreamsSideBySide = 16;

/** Packets of a link that may deliver no sample: its three headers, its first audio packet, and
    the header packets a later link's start hands libogg twice. Every other packet of a stream
    that decodes delivers at least half a short block, and one that decodes a block delivers
    half of it (the last one of a link may be cut short, by at most a long block); the packets
    libogg hands out are counted so, zero-length ones too (255 to a page), and a stream whose
    packets add up to more samples than the caps allow is refused: a real response with 121
    million zero-length packets between its headers and its audio held the loader for 2.8 s. */
inline constexpr std::uint64_t vorbisPacketsDeliveringNothing = 8;

//==============================================================================
// What reaches the host

/** Largest sample magnitude the chain hands the host, 1000 = +60 dBFS: beyond it a sample is
    limited to it (a sample that is not finite becomes 0). Every file is bounded where it is
    read (model levels and outputs, response energy and samples); this is the last guard behind
    them, for what they cannot foresee, such as a model driven far beyond full scale by the gain
    stages. In "Calibrated" mode the guard rises by as many decibels as the interface
    calibration stands below its default, once for the pedal and once for the amplifier when
    each states an output level: the calibration raises each such capture's output by that much
    (a real capture with levels of 30 dBu, as pedal and amplifier with the loudest knobs,
    reached +118 dBFS at -60 dBu), and that gain is the design's, not the file's. The real
    captures and responses, at every knob's extreme, stay far below it, so it never touches a
    real signal. */
inline constexpr float maxOutputSample = 1000.0f;

//==============================================================================
// Saved state and presets

/** Elements nested inside one another in a state blob's XML. Saved state nests two levels
    (the tree and its parameters); JUCE's XML reader and ValueTree::fromXml recurse once per
    level, and a blob of 100,000 nested elements (300 KB) overflowed the stack. */
inline constexpr int maxStateXmlDepth = 16;

/** Attributes of any one element of a state blob's XML. Saved state gives the tree seven (its
    schema, four file paths and two amplifiers) and each parameter two; JUCE keeps an element's
    attributes and a tree's properties in lists it searches on every insertion, so one element
    of 80,000 attributes (870 KB) took minutes to restore and save again. */
inline constexpr int maxStateXmlAttributes = 64;

/** Bytes of a preset file. A preset holds the state blob, a few kilobytes of binary XML with
    four paths; 16 MiB keeps a large file chosen by mistake from being loaded into memory. */
inline constexpr std::int64_t maxPresetFileBytes = 16'777'216;

//==============================================================================
// VTR amp bundles (.vtr) and the captures they hold

/** Deepest nesting the VTR formats accept: a value may be enclosed by at most this many
    arrays and objects. A stored capture needs under 10; the cap bounds the stack that
    copying and sanitising a document use. */
inline constexpr int vtrMaxJsonDepth = 64;

/** Bytes of a bundle's decompressed JSON text. The file itself is capped at
    nam::limits::kMaxModelFileBytes; zlib can expand a payload a thousandfold, so the
    inflated text gets the same cap of its own (32 MiB). */
inline constexpr std::size_t vtrMaxPayloadText = 33'554'432;

/** Captures in one bundle: the gain control blends neighbours, so at least two; five spans
    an amplifier's gain range, and each capture runs its own model. */
inline constexpr std::size_t vtrMinModels = 2;
inline constexpr std::size_t vtrMaxModels = 5;

/** Bytes of a bundle's name (UTF-8): 80 characters of up to four bytes. */
inline constexpr std::size_t vtrMaxNameBytes = 320;

/** Weights of one capture. The two shapes VTR plays need under 15,000; a million keeps a
    capture under 4 MB of floats. */
inline constexpr std::size_t vtrMaxWeights = 1'000'000;

/** Layer arrays of one capture; real captures have two. */
inline constexpr std::size_t vtrMaxLayerArrays = 4;

/** Channels of one layer array; real captures use 16 or fewer. */
inline constexpr int vtrMaxChannels = 32;

/** Dilations of one layer array, the largest dilation, and the sum over all arrays: real
    captures use 10 to 13 dilations up to 512 each. The sum bounds the receptive field, so
    every capture prewarms in a fraction of a second. */
inline constexpr std::size_t vtrMaxDilationsPerArray = 64;
inline constexpr std::int64_t vtrMaxDilation = 8192;
inline constexpr std::int64_t vtrMaxDilationSum = 32768;

/** Sample rates a capture may name; all captures of a bundle run in one rate island. */
inline constexpr double vtrMinSampleRate = 8000.0;
inline constexpr double vtrMaxSampleRate = 192000.0;

/** Size-selectable containers a capture file may nest before the capture itself. Real files
    nest one; each level is parsed and copied again. */
inline constexpr int vtrMaxContainerDescent = 8;
} // namespace vantor::limits
