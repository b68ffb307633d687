#pragma once

/** A complete processing chain built off the audio thread and handed to it by atomic exchange.
    Placeholder until chain building lands: it carries only what the processor shell reads. */
struct ProcessingChain
{
    int generation = 0;
    int latency = 0;
    int irMask = 0;
    bool anySlimmable = false;
};
