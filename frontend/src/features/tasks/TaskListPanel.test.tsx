import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useAuthStore } from '@/features/auth';
import { useContactsStore } from '@/features/projects';
import { TaskListPanel } from './TaskListPanel';
import { useTasksStore } from './tasksStore';

describe('the task detail', () => {
  it('follows the stored task when another member changes it', () => {
    // Signed out: the panel shows the store and asks the service for nothing.
    useAuthStore.getState().clearAuth();
    useContactsStore.setState({ contacts: {} });
    useTasksStore.getState().loadTasks('p1', [{ id: 't1', projectId: 'p1', title: 'Ship it', status: 'submitted', priority: 'low' }]);
    render(<TaskListPanel projectId="p1" createFromMessage={null} onCreateFromMessageHandled={() => undefined} />);
    fireEvent.click(screen.getByText('Ship it'));
    const select = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
    expect([select('Status').value, select('Priority').value, select('Assigned Agent').value]).toEqual(['submitted', 'low', '']);

    // The "task-updated" broadcast of another member's change.
    act(() => useTasksStore.getState().updateTask('t1', { status: 'working', priority: 'urgent', assignedAgentName: 'coder' }));
    expect([select('Status').value, select('Priority').value, select('Assigned Agent').value]).toEqual(['working', 'urgent', 'coder']);
  });
});
