#pragma once
// The concrete layout containers: the horizontal flow (children left to right or right to left, with
// alignment, stretching and spreading), the grid (rows and columns) and the horizontal array (a flow
// whose children act as one selector driven by a user-input event), and the vertical flow (top to
// bottom or bottom to top).
// Thread: main thread only.

#include "bus/userio_message_receiver.h"
#include "gui/gui_layout_container.h"

#include <vector>

class CGUIHorizontalFlowContainer : public CGUILayoutContainer {
public:
    CGUIHorizontalFlowContainer(int halign = 0, int valign = 0);
    CGUIHorizontalFlowContainer(int count, const char16_t* const* names, const char16_t* const* values);

    void SetSize(int32_t width, int32_t height) override;
    void Measure() override;
    virtual void MeasureGroups();

    int32_t GetFixedWidth() const { return m_fixedWidth; }

protected:
    int32_t m_fixedWidth = 0;
};

class CGUIVerticalFlowContainer : public CGUILayoutContainer {
public:
    CGUIVerticalFlowContainer(int halign = 0, int valign = 0);
    CGUIVerticalFlowContainer(int count, const char16_t* const* names, const char16_t* const* values);

    void SetSize(int32_t width, int32_t height) override;
    void Measure() override;
    virtual void MeasureGroups();

protected:
    int32_t m_fixedTotal = 0;
    int32_t m_contentHeight = 0;
};

class CGUIGridContainer : public CGUILayoutContainer {
public:
    CGUIGridContainer();
    CGUIGridContainer(int halign, int valign, int rows, int cols);
    CGUIGridContainer(int count, const char16_t* const* names, const char16_t* const* values);

    // Counts below 1 become 1; children beyond rows x cols cells take no part in the layout.
    void SetGrid(int rows, int cols);
    void SetGridAlign(int h, int v)
    {
        m_hgridalign = h;
        m_vgridalign = v;
    }
    void SetSize(int32_t width, int32_t height) override;
    void Measure() override;
    int32_t GetLayoutWidth() override;
    int32_t GetLayoutHeight() override;
    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;

    int GetRows() const { return m_rows; }
    int GetCols() const { return m_cols; }

private:
    int m_cols = 1;
    int m_rows = 1;
    std::vector<bool> m_rowStretch, m_colStretch;
    std::vector<int32_t> m_colWidths, m_rowHeights;
    int m_hgridalign = 3;
    int m_vgridalign = 3;
};

class CGUIHorizontalArrayContainer : public CGUIHorizontalFlowContainer, public CUserIOMessageReceiver {
public:
    CGUIHorizontalArrayContainer(int count, const char16_t* const* names, const char16_t* const* values);
    CGUIHorizontalArrayContainer();
    ~CGUIHorizontalArrayContainer() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool Handle(int event, UserIO_MessageData* record) override;
    // Presses child floor(child count x value) and releases the others.
    void Select(UserIO_MessageData* record);
    void SelectFraction(float value);
    void DeselectAll();

private:
    // Binds the container to `event` in `slot` (select or deselect), letting go of the event it held.
    void Listen(int* slot, int event);
    int m_selectEvent;
    int m_unused = 0;
    int m_deselectEvent;
};
