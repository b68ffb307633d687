#include "ParameterTable.h"

juce::String tameValueToText (float value, int)
{
    return juce::String (juce::roundToInt (value * 10.0f)) + "%";
}

float tameTextToValue (const juce::String& text)
{
    return juce::jlimit (0.0f, 10.0f, text.getFloatValue() / 10.0f);
}

// The editor's texts. Tame's (percentOfTen) are not the two functions above, and cannot be made
// them without changing what either side shows or reads: the editor rounds the slider's double
// while hosts round a float, which can differ by one where a value lies halfway between two
// whole percents; and the editor reads the text's leading number ("Tame 50" is 5) where hosts
// read the text as a number and clamp it ("Tame 50" is 0). Both show every step of the 0.1
// grid alike, and read a whole number of percents from 0 to 100 as the same step.

juce::String DisplayFormat::toText (double value) const
{
    if (percentScale != 0.0)
        return juce::String (juce::roundToInt (value * percentScale)) + "%";

    const double scale = decimals == 2 ? 100.0 : 10.0;
    if (juce::roundToInt (value * scale) == 0)
        value = 0.0; // never "-0.0"
    return juce::String (value, decimals);
}

double DisplayFormat::fromText (const juce::String& text) const
{
    const auto t = text.trim();
    const int start = t.indexOfAnyOf ("+-.0123456789");
    const double number = start < 0 ? 0.0 : t.substring (start).getDoubleValue();
    return percentScale != 0.0 ? number / percentScale : number;
}

juce::StringArray choiceTexts (int index)
{
    juce::StringArray texts;
    for (const auto* choice : parameterTable[static_cast<std::size_t> (index)].choices)
        texts.add (choice);
    return texts;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeParameters()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int index = 0; index < numParameters; ++index)
    {
        const auto& p = parameterTable[static_cast<std::size_t> (index)];
        const juce::ParameterID id { p.id, 1 };
        switch (p.kind)
        {
            case ParameterKind::number:
            {
                auto attributes = juce::AudioParameterFloatAttributes().withLabel (p.label);
                if (p.valueToText != nullptr)
                    attributes = attributes.withStringFromValueFunction (p.valueToText);
                if (p.textToValue != nullptr)
                    attributes = attributes.withValueFromStringFunction (p.textToValue);
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, p.name, juce::NormalisableRange<float> (p.minimum, p.maximum, p.step), p.defaultValue, attributes));
                break;
            }
            case ParameterKind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, p.name, p.defaultValue > 0.5f));
                break;
            case ParameterKind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, p.name, choiceTexts (index), (int) p.defaultValue));
                break;
        }
    }
    return layout;
}
