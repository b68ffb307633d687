#include "ParameterTable.h"

juce::String tameValueToText (float value, int)
{
    return juce::String (juce::roundToInt (value * 10.0f)) + "%";
}

float tameTextToValue (const juce::String& text)
{
    return juce::jlimit (0.0f, 10.0f, text.getFloatValue() / 10.0f);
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
