import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MainScreen } from './MainScreen';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MainScreen />
  </StrictMode>,
);
