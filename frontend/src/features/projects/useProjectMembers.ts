// A project's member list, loaded when the project is shown and again when a member is
// added to it.
import { useEffect, useState } from 'react';
import { fetchMembers, onMemberAdded, type Member } from './projectMembers';

export function useProjectMembers(projectId: string) {
  const [members, setMembers] = useState<Member[]>([]);
  const [loading, setLoading] = useState(false);
  // Only the newest load may fill the list: after a switch of project, a slower answer
  // for the previous one must not show its members here.
  useEffect(() => {
    // A later load, or leaving this project, makes an answer still on its way stale.
    let latest = 0;
    let left = false;
    const load = async () => {
      const n = ++latest;
      setLoading(true);
      const list = await fetchMembers(projectId);
      if (left || n !== latest) return;
      if (list) setMembers(list);
      setLoading(false);
    };
    setMembers([]);
    void load();
    const off = onMemberAdded((id) => id === projectId && void load());
    return () => {
      left = true;
      off();
    };
  }, [projectId]);
  return { members, loading };
}
