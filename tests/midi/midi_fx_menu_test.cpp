// The effect menu of an FX unit while a hardware effects unit (VFX-1, Numark NSFX) is plugged in over
// MIDI: it lists the effects the unit plays, an item chosen selects the effect of that name, and the
// built-in effects come back to the menu when the unit is unplugged.

#include "tests/midi/midi_test_support.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/fx_output_controller.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "effects/core/effect.h"
#include "effects/maps/effect_map.h"
#include "effects/maps/effect_maps.h"
#include "foundation/wide_string.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_manager.h"
#include "platform/midi_ports.h"

using namespace miditest;

namespace {

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

class MIDIFXMenuTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        CFXProcessor::ResetSharedTables();
        RegisterEffectMaps();
    }
    void TearDown() override
    {
        for (EffectMapKind kind :
             {EffectMapKind::kVFX, EffectMapKind::kNSFX, EffectMapKind::kFader, EffectMapKind::kNuvio})
            SetEffectMapFactory(kind, nullptr);
        MIDITest::TearDown();
    }
    // The menu's items when the unit has rebuilt it since the last call; empty otherwise.
    static std::vector<std::u16string> Menu(CFXProcessorOutputController& unit)
    {
        std::unique_ptr<UserIO_MessageData> record(unit.GetOutput(nullptr, kEffectMenuPopulate, 1, 0));
        std::vector<std::u16string> items;
        if (!record)
            return items;
        auto* root = static_cast<CEffectMenuTreeAtom*>(record->GetPointer());
        for (size_t i = 0; i < root->children.size(); ++i) {
            EXPECT_EQ(root->children[i]->value, int(i) + 1);
            items.push_back(Text(root->children[i]->text));
        }
        return items;
    }
};

}  // namespace

TEST_F(MIDIFXMenuTest, TheMenuListsTheConnectedUnitsEffectsAndAChosenItemPlaysThatEffect)
{
    for (const char* name : {"VFX-1", "Numark NSFX"}) {
        SCOPED_TRACE(name);
        CFXProcessorOutputController unit(1, 0, 0);  // FX 1, on deck B's channel
        SendAppMessage(kNuvioFXConnected, 1, nullptr);
        const std::vector<std::u16string> builtIn = Menu(unit);
        ASSERT_FALSE(builtIn.empty());

        // The unit is plugged in.
        auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
        platform::CLoopbackMIDIPorts* ports = owned.get();
        auto manager = std::make_unique<CMIDIManager>();
        auto layer = std::make_unique<CMIDIDeviceLayer>(manager.get(), std::move(owned));
        hooks.ports = layer.get();
        const uint32_t source = ports->AddSource(name, 0);
        const uint32_t destination = ports->AddDestination(name, 0);
        layer->Open();
        std::vector<std::u16string> items;
        ASSERT_TRUE(WaitFor([&] { return !(items = Menu(unit)).empty(); },
                            [&] {
                                DeliverQueuedMessages();
                                manager->OutputTick(true);
                            }))
            << "the menu is not built again for the unit";
        ASSERT_EQ(int(items.size()), unit.GetEffectCount());
        EXPECT_NE(items, builtIn);
        for (int p = 0; p < unit.GetEffectCount(); ++p)
            EXPECT_EQ(items[size_t(p)], Text(unit.GetEffectName(p))) << "item " << p + 1;

        // Each item chosen selects the effect it names, and that effect is the one in place.
        for (int item = 1; item <= int(items.size()); ++item) {
            SendUserIOMessage(kEffectMenuSelect, NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 1,
                                                                         reinterpret_cast<void*>(intptr_t{item}), 0));
            ASSERT_EQ(unit.GetSelectedPosition(), item - 1);
            EXPECT_EQ(Text(unit.GetEffectName(unit.GetSelectedPosition())), items[size_t(item - 1)]);
            CEffect* playing = unit.GetSelectedEffect();
            ASSERT_NE(playing, nullptr) << "item " << item;
            EXPECT_EQ(playing->effect_id.load(), CFXProcessor::GetEffectTypeAt(item - 1)) << "item " << item;
            std::unique_ptr<UserIO_MessageData> ticked(unit.GetOutput(nullptr, kEffectMenuSelect, 1, 0));
            EXPECT_EQ(reinterpret_cast<intptr_t>(ticked->GetPointer()), item) << "the chosen item is ticked";
        }

        // Unplugged: the built-in effects are listed again.
        ports->RemoveEndpoint(source);
        ports->RemoveEndpoint(destination);
        ASSERT_TRUE(WaitFor([&] { return !(items = Menu(unit)).empty(); },
                            [&] {
                                gNow += 100;
                                DeliverQueuedMessages();
                                if (layer->IsSetupChanged())
                                    layer->Run();
                            }));
        EXPECT_EQ(items, builtIn);
        layer.reset();
        hooks.ports = nullptr;
        manager.reset();
        DeliverQueuedMessages();
    }
}
