import { useEffect, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { Logo } from '@/ui/Logo';
import { storedToken } from './webSession';

export default function NotFoundPage() {
  const navigate = useNavigate();
  const [show, setShow] = useState(false);

  useEffect(() => {
    let live = true;
    void storedToken().then((token) => {
      if (!live) return;
      if (token) navigate('/app', { replace: true });
      else setShow(true);
    });
    return () => {
      live = false;
    };
  }, [navigate]);

  useEffect(() => {
    if (!show) return;
    const previous = document.title;
    document.title = 'Page not found · Vostrel';
    return () => {
      document.title = previous;
    };
  }, [show]);

  if (!show) return null;
  return (
    <div className="flex min-h-screen flex-col">
      <header className="p-6">
        <a href="/" className="inline-flex items-center gap-2 font-semibold">
          <Logo size={22} />
          Vostrel
        </a>
      </header>
      <main className="flex flex-1 flex-col items-center justify-center gap-3 p-6 text-center">
        <p className="text-5xl font-bold text-primary">404</p>
        <h1 className="text-2xl font-semibold">Page not found</h1>
        <p className="text-muted-foreground">This page doesn't exist. Looking for an agent, or for your workspaces?</p>
        <div className="mt-2 flex gap-4 text-sm">
          <a href="/agents" className="text-primary hover:underline">
            Browse agents
          </a>
          <Link to="/login" className="text-primary hover:underline">
            Sign in
          </Link>
          <a href="/" className="text-primary hover:underline">
            Home
          </a>
        </div>
      </main>
    </div>
  );
}
